// How the command table turns a command's argument types and body into its wrapper. Used only
// where the table is built.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/command_args.h"
#include "commands/command_table.h"
#include "util/expected_macros.h"
#include "util/log.h"

namespace kendrivel::commands::definition {

// Builds a command's CommandSpec from the signature of its body. `command` hands the body to
// BodyTraits, which draws the argument types from the lambda's call operator; make_command pairs
// them with the keys and stores the wrapper in spec.run. When run, the wrapper reads the
// arguments, checks that the named state is managed, calls the body and lets to_reply make JSON or
// an error of the result.
template <typename T>
CommandReply to_reply(Result<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  // A void result has no value to move out, so success is answered with null.
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    return Json(std::move(*result));
  }
}

// Reads every argument in order; the first refusal stops the reading.
template <typename... Params, size_t... I>
Result<std::tuple<Params...>> read_arguments(std::string_view command,
                                             const std::vector<std::string_view>& keys,
                                             const Json& arguments, std::index_sequence<I...>) {
  // Optionals let the values be filled one by one without asking that a parameter type be
  // default-constructible.
  std::tuple<std::optional<Params>...> values;
  std::optional<Error> refusal;
  [[maybe_unused]] auto read_one = [&]<size_t Index, typename T>() {
    // The fold below still visits the remaining parameters after a refusal; this return keeps them
    // from being read and the first error from being overwritten.
    if (refusal) return;
    auto value = read_argument<T>(command, keys[Index], arguments);
    if (value) {
      std::get<Index>(values) = std::move(*value);
    } else {
      refusal = value.error();
    }
  };
  (read_one.template operator()<I, Params>(), ...);
  if (refusal) return std::unexpected(*refusal);
  // Without a refusal each optional has been filled, so dereferencing them is valid.
  return std::tuple<Params...>(std::move(*std::get<I>(values))...);
}

// An optional is listed under its inner type plus a flag: std::optional<uint64_t> for key "limit"
// gives "limit", "uint64", true.
template <typename T>
ArgumentSpec argument_spec(std::string_view key) {
  if constexpr (IsOptional<T>::value) {
    return {key, ArgumentType<typename IsOptional<T>::Inner>::notation(), true};
  } else {
    return {key, ArgumentType<T>::notation(), false};
  }
}

// The wrapper of a command whose body takes (const AppState&, Params...) and returns Result<R>.
template <typename... Params, typename Body>
CommandSpec make_command(std::string_view name, CommandMode mode,
                         std::initializer_list<std::string_view> keys,
                         std::initializer_list<std::string_view> state, Body body) {
  // Keys and parameters are matched by position, so a count that differs stops the program while
  // the table is built, before an index could run past the keys.
  if (keys.size() != sizeof...(Params)) {
    spdlog::critical("command table: {} names {} keys for {} arguments", name, keys.size(),
                     sizeof...(Params));
    std::abort();
  }
  CommandSpec spec;
  spec.name = name;
  spec.mode = mode;
  spec.state.assign(state.begin(), state.end());
  // The wrapper outlives the initializer list, so it captures this vector. Only the views are
  // copied; the key texts themselves must live as long as the command.
  std::vector<std::string_view> key_list(keys.begin(), keys.end());
  [[maybe_unused]] size_t index = 0;
  ((spec.arguments.push_back(argument_spec<Params>(key_list[index++]))), ...);
  spec.run = [name, key_list, state_keys = spec.state, body](
                 const AppState& app, const Json& arguments) -> CommandReply {
    // Arguments come before state: a call with both a bad argument and unmanaged state reports the
    // argument.
    ASSIGN_OR_RETURN(auto values, read_arguments<Params...>(name, key_list, arguments,
                                                            std::index_sequence_for<Params...>{}));
    for (std::string_view key : state_keys) {
      // Runs before the body, which may then dereference the optional state it has listed.
      if (!is_managed(app, key)) {
        return fail(ErrorCode::kFailedPrecondition,
                    "state not managed for field `{}` on command `{}`. You must call "
                    "`.manage()` before using this command",
                    key, name);
      }
    }
    return std::apply(
        [&](auto&&... args) { return to_reply(body(app, std::forward<decltype(args)>(args)...)); },
        std::move(values));
  };
  return spec;
}

template <typename F>
struct BodyTraits : BodyTraits<decltype(&F::operator())> {};
// Matches a const call operator whose first parameter is the AppState and leaves that one out of
// the argument list; a mutable or generic lambda does not fit.
template <typename C, typename R, typename... A>
struct BodyTraits<R (C::*)(const AppState&, A...) const> {
  template <typename Body>
  static CommandSpec make(std::string_view name, CommandMode mode,
                          std::initializer_list<std::string_view> keys,
                          std::initializer_list<std::string_view> state, Body body) {
    // Decay turns a parameter such as const std::string& into std::string, because the values read
    // from JSON are stored in a tuple and need types that own them.
    return make_command<std::decay_t<A>...>(name, mode, keys, state, std::move(body));
  }
};

// A command with its body: a lambda (const AppState&, arguments...) -> Result<R>.
template <typename Body>
CommandSpec command(std::string_view name, CommandMode mode,
                    std::initializer_list<std::string_view> keys,
                    std::initializer_list<std::string_view> state, Body body) {
  return BodyTraits<Body>::make(name, mode, keys, state, std::move(body));
}

}  // namespace kendrivel::commands::definition
