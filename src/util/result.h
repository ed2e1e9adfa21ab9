// Errors as values: every operation that can fail returns Result<T>. An Error is a code, which
// callers test to learn what happened, and a message, which is what the interface shows. A
// message that reaches the interface is built as "<context>: <cause>" through Error::context.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kendrivel {

enum class ErrorCode {
  kCancelled,           // the caller or a newer request stopped the operation
  kNotFound,            // what the operation names does not exist
  kInvalidArgument,     // the input is wrong whatever the state
  kAlreadyExists,       // what the operation would create exists already
  kPermissionDenied,    // the operation is not allowed on its target
  kFailedPrecondition,  // the state does not allow the operation (a constraint it would break)
  kUnavailable,         // busy or locked for now; the same call may succeed later
  kDeadlineExceeded,    // the operation did not finish in the time it was given
  kUnsupported,         // a format or an operation this system does not handle here
  kDataLoss,            // the data read is damaged
  kInternal,            // any other failure
};

class Error {
 public:
  // An internal error.
  explicit Error(std::string message) : Error(ErrorCode::kInternal, std::move(message)) {}
  Error(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}

  ErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }

  // The same code with the message prefixed: "<context>: <message>".
  Error context(std::string_view context) const {
    return Error(code_, fmt::format("{}: {}", context, message_));
  }

 private:
  ErrorCode code_;
  std::string message_;
};

template <typename T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

// fail(message) and fail(format, args...) are internal errors; fail(code, ...) names the code.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return std::unexpected(Error(code, std::move(message)));
}

template <typename... Args>
std::unexpected<Error> fail(ErrorCode code, fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(code, fmt::format(format, std::forward<Args>(args)...)));
}

// Adds context to the error of a failed result and passes a success through.
template <typename T>
Result<T> with_context(Result<T> result, std::string_view context) {
  if (!result) return std::unexpected(result.error().context(context));
  return result;
}

}  // namespace kendrivel
