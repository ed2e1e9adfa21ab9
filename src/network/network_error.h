// The failures of network storage, as the system's one Error: each kind has its display text
// ("Not found: /a.txt", "Cannot reach the server: ..."), the nearest code, and, for a failure
// the server or the connection caused, what the caller can do about it (repeat, after the
// server's Retry-After; ask for a password; trust the certificate) with the answer's status.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "util/result.h"

namespace kendrivel::network {

enum class NetworkErrorKind {
  kUnreachable,
  kUntrustedCertificate,
  kAuthenticationFailed,
  kPermissionDenied,
  kNotFound,
  kAlreadyExists,
  kConflict,
  kInsufficientStorage,
  kTimedOut,
  // Busy or failing for now: the only failures, with time-outs, worth trying again.
  kTemporary,
  // The operation's cancellation stopped it: not a failure, and never retried.
  kCancelled,
  // Anything else, shown as its detail alone.
  kOther,
};

// What an answer that refused the request said beside its status: the wait its Retry-After asked
// for.
struct RefusingAnswer {
  uint16_t status = 0;
  std::optional<std::chrono::seconds> retry_after{};
};

Error network_error(NetworkErrorKind kind, std::string detail, RefusingAnswer answer = {});

inline std::unexpected<Error> network_fail(NetworkErrorKind kind, std::string detail) {
  return std::unexpected(network_error(kind, std::move(detail)));
}

template <typename... Args>
std::unexpected<Error> network_fail(NetworkErrorKind kind, fmt::format_string<Args...> format,
                                    Args&&... args) {
  return network_fail(kind, fmt::format(format, std::forward<Args>(args)...));
}

// The failure of an exchange that brought no answer (the HttpClient's error): a certificate
// problem, a time-out, a refused connection, a connection that broke while the request or the
// answer was under way, or something else.
Error classify_tls_error(const Error& error);

}  // namespace kendrivel::network
