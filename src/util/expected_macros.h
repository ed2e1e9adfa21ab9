// Propagation of failed results without the if-and-return around each call, in the manner of
// Chromium's base/types/expected_macros.h:
//
//   RETURN_IF_ERROR(expr);                  returns expr's error from the enclosing function
//   RETURN_IF_ERROR(expr, context);         the same, with the message prefixed "<context>: "
//   RETURN_IF_ERROR(expr, adjuster);        returns adjuster(expr's error)
//   ASSIGN_OR_RETURN(lhs, expr);            lhs = expr's value, or returns expr's error
//   ASSIGN_OR_RETURN(lhs, expr, context);
//   ASSIGN_OR_RETURN(lhs, expr, adjuster);
//
// expr is a Result<T> (or a Status, for RETURN_IF_ERROR) and is evaluated once; a temporary's
// value is moved into lhs, a named result's is copied. The error returned keeps its code.
// Without context, any std::expected works, its error passed on as it is.
// context is anything Error::context takes (a literal, a fmt::format(...)); an adjuster is
// anything invocable with expr's error (a lambda, a function) and answers the error to return,
// of whatever type the enclosing function returns. Either is evaluated only when expr failed. lhs declares a variable (`auto x`, `const auto& x`, `std::string x`), names
// an existing one (`x`), or is a structured binding in parentheses (`(auto [a, b])`). An expr
// with a comma outside parentheses, as in a template argument list, goes in parentheses too.
// ASSIGN_OR_RETURN declares names in the enclosing scope, so it cannot be the lone statement of
// an if or a loop.
#pragma once

#include <expected>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/result.h"

namespace kendrivel::expected_macros_internal {

template <typename R>
auto error_of(R&& result) {
  return std::unexpected(std::forward<R>(result).error());
}

template <typename R, typename Adjust>
auto error_of(R&& result, Adjust&& adjust) {
  using Failure = decltype(std::forward<R>(result).error());
  if constexpr (std::is_invocable_v<Adjust, Failure>) {
    return std::unexpected(
        std::invoke(std::forward<Adjust>(adjust), std::forward<R>(result).error()));
  } else {
    return std::unexpected<Error>(result.error().context(std::string_view(adjust)));
  }
}

}  // namespace kendrivel::expected_macros_internal

#define RETURN_IF_ERROR(expr, ...)                                                       \
  KENDRIVEL_RETURN_IF_ERROR_(KENDRIVEL_EXPECTED_CONCAT_(kendrivel_status_, __COUNTER__), \
                             expr __VA_OPT__(, ) __VA_ARGS__)

#define ASSIGN_OR_RETURN(lhs, expr, ...)                                                       \
  KENDRIVEL_ASSIGN_OR_RETURN_(KENDRIVEL_EXPECTED_CONCAT_(kendrivel_result_, __COUNTER__), lhs, \
                              expr __VA_OPT__(, ) __VA_ARGS__)

// The implementation. `temp` is a name of the caller's own, made unique with __COUNTER__.

#define KENDRIVEL_RETURN_IF_ERROR_(temp, expr, ...)                                             \
  do {                                                                                          \
    if (auto&& temp = (expr); !temp.has_value()) [[unlikely]] {                                 \
      return ::kendrivel::expected_macros_internal::error_of(std::forward<decltype(temp)>(temp) \
                                                                 __VA_OPT__(, ) __VA_ARGS__);   \
    }                                                                                           \
  } while (false)

#define KENDRIVEL_ASSIGN_OR_RETURN_(temp, lhs, expr, ...)                                     \
  auto&& temp = (expr);                                                                       \
  if (!temp.has_value()) [[unlikely]] {                                                       \
    return ::kendrivel::expected_macros_internal::error_of(std::forward<decltype(temp)>(temp) \
                                                               __VA_OPT__(, ) __VA_ARGS__);   \
  }                                                                                           \
  KENDRIVEL_EXPECTED_REMOVE_PARENS_(lhs) = *std::forward<decltype(temp)>(temp)

#define KENDRIVEL_EXPECTED_CONCAT_(a, b) KENDRIVEL_EXPECTED_CONCAT_INNER_(a, b)
#define KENDRIVEL_EXPECTED_CONCAT_INNER_(a, b) a##b

// `(auto [a, b])` becomes `auto [a, b]`; `auto x` stays as it is. The parenthesised form meets
// a function-like macro that leaves its contents behind a marker; the bare form leaves the
// marker alone; pasting then turns the marker into nothing.
#define KENDRIVEL_EXPECTED_REMOVE_PARENS_(x) KENDRIVEL_EXPECTED_ESCAPE_(KENDRIVEL_EXPECTED_MARK_ x)
#define KENDRIVEL_EXPECTED_MARK_(...) KENDRIVEL_EXPECTED_MARK_ __VA_ARGS__
#define KENDRIVEL_EXPECTED_ESCAPE_(...) KENDRIVEL_EXPECTED_ESCAPE_INNER_(__VA_ARGS__)
#define KENDRIVEL_EXPECTED_ESCAPE_INNER_(...) KENDRIVEL_EXPECTED_VANISH_##__VA_ARGS__
#define KENDRIVEL_EXPECTED_VANISH_KENDRIVEL_EXPECTED_MARK_
