// The one failure of network storage: a kind that tells callers what to do (retry, ask for a
// password, trust a certificate, pick another name) and a detail for people. It is shown only
// through user_text(); to_error() hands it to the layers above as an Error with that text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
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
  kTemporary,
  kOther,
};

class NetworkError {
 public:
  using Kind = NetworkErrorKind;

  NetworkError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static NetworkError other(std::string detail) { return {Kind::kOther, std::move(detail)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // Time-outs and temporary failures: the only ones worth trying again.
  bool is_transient() const { return kind_ == Kind::kTimedOut || kind_ == Kind::kTemporary; }

  // The display form: "Not found: /a.txt", "Cannot reach the server: ...", the detail alone for
  // kOther.
  std::string user_text() const;

  // The same failure as an Error: the user text, under the nearest code.
  Error to_error() const;

  bool operator==(const NetworkError&) const = default;

 private:
  Kind kind_;
  std::string detail_;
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

}  // namespace kendrivel::network
