/*
 * Looks up a call's arguments by key, words the refusals and turns a channel reference into its
 * number. A missing key is not an error at this level, since read_argument knows whether the
 * argument is optional.
 */
#include "commands/command_args.h"

#include <charconv>

namespace kendrivel::commands {

Error invalid_args(std::string_view command, std::string_view key, std::string_view cause) {
  return Error(ErrorCode::kInvalidArgument,
               fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause));
}

Result<const Json*> find_argument(std::string_view command, std::string_view key,
                                  const Json& arguments) {
  if (arguments.is_binary()) {
    return std::unexpected(invalid_args(
        command, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, key)));
  }
  if (!arguments.is_object()) return nullptr;
  auto member = arguments.find(key);
  // Points into `arguments`, so the result is good only while that object lives unchanged.
  return member == arguments.end() ? nullptr : &*member;
}

}  // namespace kendrivel::commands

namespace kendrivel {

Result<commands::Channel> JsonReader<commands::Channel>::read(const Json& value) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  constexpr std::string_view kExpected = "a channel reference \"__CHANNEL__:<number>\"";
  if (!value.is_string()) return std::unexpected(invalid_type(value, kExpected));
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.starts_with(kPrefix)) return std::unexpected(invalid_value(value, kExpected));
  text.remove_prefix(kPrefix.size());
  commands::Channel channel;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), channel.id);
  // The whole rest must be one unsigned number: "__CHANNEL__:42" gives 42, while "42x" stops
  // before the end, and "-1", an empty rest or a number above 64 bits fails to convert.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(invalid_value(value, kExpected));
  }
  return channel;
}

}  // namespace kendrivel
