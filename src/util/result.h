// Errors as values: every operation that can fail returns Result<T>. A message that reaches the
// interface is built as "<context>: <cause>" through Error::context.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kendrivel {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  // Prefixes the message: "<context>: <message>".
  Error context(std::string_view context) const {
    return Error(fmt::format("{}: {}", context, message_));
  }

 private:
  std::string message_;
};

template <typename T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

// Adds context to the error of a failed result and passes a success through.
template <typename T>
Result<T> with_context(Result<T> result, std::string_view context) {
  if (!result) return std::unexpected(result.error().context(context));
  return result;
}

}  // namespace kendrivel
