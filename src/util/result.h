// Errors as values: every operation that can fail returns Result<T>. An Error is a code, which
// callers test to learn what happened, and a message, which is what the interface shows. A
// message that reaches the interface is built as "<context>: <cause>" through Error::context.
// Result and Status are [[nodiscard]]: a result is handled, propagated (util/expected_macros.h)
// or dropped on purpose with a cast to void and a comment saying why.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kendrivel {

// What happened, for the callers that branch on it. Pick the most specific code that fits; a
// caller that cannot act on the difference shows the message either way. Context added to an
// error on its way up keeps its code (Error::context): a new code is for a new failure.
enum class ErrorCode {
  // The operation stopped before it finished because its caller, or a newer request that made
  // it pointless, asked it to (a cancel button, a search overtaken by the next keystroke,
  // ECANCELED). Nothing is wrong: the interface usually says nothing, and the work done up to
  // the stop may remain.
  kCancelled,

  // What the operation names does not exist: a file, folder, source, tag, window or row asked
  // for by path or id (ENOENT). Use it where the caller could have named something that exists;
  // a piece of the system's own state that is missing is kInternal or kFailedPrecondition.
  kNotFound,

  // The input is wrong whatever the state of the system: a malformed argument, a value out of
  // its range, a name the file system never accepts (EINVAL, ENAMETOOLONG). The same call fails
  // until its input changes. Input that would be fine in another state is kFailedPrecondition.
  kInvalidArgument,

  // What the operation would create exists already: an entry at the destination (EEXIST), a row
  // with that unique key, a shortcut registered before. The caller may pick another name, or
  // replace or keep what exists.
  kAlreadyExists,

  // The operation is not allowed on its target: by the operating system (EACCES, EPERM, EROFS),
  // by the catalogue (a read-only database), by a rule of this system (a command or address the
  // page may not use), or by the data itself (a password-protected archive). Not for a target
  // that is busy (kUnavailable or kFailedPrecondition) or missing (kNotFound).
  kPermissionDenied,

  // The state of the system does not allow the operation, and the same call fails until that
  // state changes: a constraint of the catalogue the change would break, a folder that is not
  // empty, a file where a folder is needed (ENOTEMPTY, ENOTDIR, EISDIR, EBUSY), a command whose
  // state was not set up. Prefer kUnavailable where the same call may succeed by itself later.
  kFailedPrecondition,

  // The operation could not run now but may succeed later unchanged: the catalogue is busy or
  // locked, no reader is free, the search backend is not running, the system asked to try again
  // (EAGAIN, EINTR, ENOLCK). Callers may retry, or tell the user to try again.
  kUnavailable,

  // The operation did not finish in the time it was given: a search past its deadline, a call
  // that timed out (ETIMEDOUT). It may have done part of its work; a caller that has a partial
  // answer may use it.
  kDeadlineExceeded,

  // A format or an operation this system does not handle here: a method an archive uses that
  // cannot be unpacked, a move across file systems done by rename (EXDEV), a call the system
  // lacks (ENOSYS, EOPNOTSUPP), an action a kind of source does not offer yet. Retrying does not
  // help; another way of doing it might.
  kUnsupported,

  // The data read is damaged or cut short: a corrupt archive, a truncated file, a record that
  // does not decode. The data, not the request, is at fault.
  kDataLoss,

  // Any other failure: an unexpected answer from a library or the operating system, an invariant
  // that broke without being worth an abort. The code of fail(message). Callers do not branch on
  // it; they show its message.
  kInternal,
};

// What the failure of a remote service asks of its caller beyond the code: whether to repeat
// the call (and after what wait), to sign in again or to trust the server's certificate, and the
// HTTP status the service answered. A name that is taken is the code kAlreadyExists. Errors made
// on this side carry none.
struct RemoteFailure {
  enum class Remedy : uint8_t {
    kNone,              // final: the code and message say what happened
    kRetry,             // transient: the same call may succeed, after retry_after when given
    kSignIn,            // the credentials were refused or have expired
    kTrustCertificate,  // the server's certificate could not be verified
  };
  Remedy remedy = Remedy::kNone;
  uint16_t http_status = 0;  // 0: no answer came, or the failure is not the answer's status
  std::optional<std::chrono::seconds> retry_after{};

  bool operator==(const RemoteFailure&) const = default;
};

class Error {
 public:
  // An internal error.
  explicit Error(std::string message) : Error(ErrorCode::kInternal, std::move(message)) {}
  Error(ErrorCode code, std::string message, std::optional<RemoteFailure> remote = std::nullopt)
      : code_(code), message_(std::move(message)), remote_(remote) {}

  ErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }
  // Set when a remote service's answer, or the lack of one, caused the failure.
  const std::optional<RemoteFailure>& remote() const { return remote_; }
  bool is_transient() const {
    return remote_ && remote_->remedy == RemoteFailure::Remedy::kRetry;
  }
  uint16_t http_status() const { return remote_ ? remote_->http_status : 0; }

  // The same code and remote failure with the message prefixed: "<context>: <message>".
  Error context(std::string_view context) const {
    return Error(code_, fmt::format("{}: {}", context, message_), remote_);
  }

  bool operator==(const Error&) const = default;

 private:
  ErrorCode code_;
  std::string message_;
  std::optional<RemoteFailure> remote_;
};

// A value or the Error that stopped it. It is std::expected<T, Error> and constructs as that
// does (return value; return fail(...); return {};), made a class of its own only so that a
// dropped result is a compile error.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  using std::expected<T, Error>::operator=;
};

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
