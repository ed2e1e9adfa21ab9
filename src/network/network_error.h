// The one failure of network storage: a kind that tells callers what to do (retry, ask for a
// password, trust a certificate, pick another name) and a detail for people. It is shown only
// through user_text(); to_error() hands it to the layers above as an Error with that text.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/retry_policy.h"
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
  kTemporary,
  // The operation's cancellation stopped it: not a failure, and never retried.
  kCancelled,
  kOther,
};

class NetworkError {
 public:
  using Kind = NetworkErrorKind;

  NetworkError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static NetworkError other(std::string detail) { return {Kind::kOther, std::move(detail)}; }

  static NetworkError cancelled() { return {Kind::kCancelled, "Cancelled"}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // Time-outs and temporary failures: the only ones worth trying again.
  bool is_transient() const { return kind_ == Kind::kTimedOut || kind_ == Kind::kTemporary; }
  // The wait the server asked for with Retry-After, when it did.
  std::optional<std::chrono::seconds> retry_after() const { return retry_after_; }
  NetworkError&& with_retry_after(std::optional<std::chrono::seconds> wait) && {
    retry_after_ = wait;
    return std::move(*this);
  }

  // The display form: "Not found: /a.txt", "Cannot reach the server: ...", the detail alone for
  // kOther.
  std::string user_text() const;

  // The same failure as an Error: the user text, under the nearest code.
  Error to_error() const;

  bool operator==(const NetworkError&) const = default;

 private:
  Kind kind_;
  std::string detail_;
  std::optional<std::chrono::seconds> retry_after_{};
};

// A value or the NetworkError that stopped it; [[nodiscard]] as Result is.
template <typename T>
class [[nodiscard]] NetworkResult : public std::expected<T, NetworkError> {
 public:
  using std::expected<T, NetworkError>::expected;
  using std::expected<T, NetworkError>::operator=;
};

using NetworkStatus = NetworkResult<void>;

inline std::unexpected<NetworkError> network_fail(NetworkErrorKind kind, std::string detail) {
  return std::unexpected(NetworkError(kind, std::move(detail)));
}

template <typename... Args>
std::unexpected<NetworkError> network_fail(NetworkErrorKind kind,
                                           fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(NetworkError(kind, fmt::format(format, std::forward<Args>(args)...)));
}

// The failure of an exchange that brought no answer (the HttpClient's error): a certificate
// problem, a time-out, a refused connection, a connection that broke while the request or the
// answer was under way, or something else.
NetworkError classify_tls_error(const Error& error);

// What a failed attempt means to the retry policy (net/retry_policy.h): time-outs and temporary
// failures are repeated, after the server's Retry-After when it gave one; all else is final.
net::RetryVerdict retry_verdict(const NetworkError& error);

}  // namespace kendrivel::network
