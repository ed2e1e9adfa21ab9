// The one failure type of the cloud layer: authorisation, credentials, token refresh, the
// Microsoft Graph and Dropbox clients and cloud synchronisation all fail with a CloudError. Its
// kind says what the caller can do about it (sign in again, wait, report); its display text is
// what reaches the user, and the only text form there is.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kendrivel::cloud {

class CloudError {
 public:
  enum class Kind : uint8_t {
    kAuthDeclined,
    kAuthIncomplete,
    kAuthSuperseded,
    kAuthAbandoned,
    kAccountAlreadyConnected,
    kTokenExchange,
    kAuthRequired,
    kMissingScope,
    kTokenRefresh,
    kNetwork,
    kRateLimited,
    kApi,
    kCredential,
    kAccountMismatch,
    kDatabase,
    kSyncCancelled,
    kSyncTimedOut,
    kCancelled,
  };

  static CloudError auth_declined() { return CloudError(Kind::kAuthDeclined); }
  static CloudError auth_incomplete() { return CloudError(Kind::kAuthIncomplete); }
  static CloudError auth_superseded() { return CloudError(Kind::kAuthSuperseded); }
  static CloudError auth_abandoned() { return CloudError(Kind::kAuthAbandoned); }
  static CloudError account_already_connected() {
    return CloudError(Kind::kAccountAlreadyConnected);
  }
  static CloudError token_exchange(std::string why) {
    return CloudError(Kind::kTokenExchange, std::move(why));
  }
  static CloudError auth_required() { return CloudError(Kind::kAuthRequired); }
  static CloudError missing_scope(std::optional<std::string> scope);
  static CloudError token_refresh(std::string why) {
    return CloudError(Kind::kTokenRefresh, std::move(why));
  }
  static CloudError network(std::string why) { return CloudError(Kind::kNetwork, std::move(why)); }
  static CloudError rate_limited(std::optional<uint64_t> retry_after_seconds);
  // `retry_after_seconds`: the wait a 503 answer asked for, if any.
  static CloudError api(uint16_t status, std::string message,
                        std::optional<uint64_t> retry_after_seconds = std::nullopt);
  static CloudError credential(std::string why) {
    return CloudError(Kind::kCredential, std::move(why));
  }
  static CloudError account_mismatch(std::string expected, std::string got);
  static CloudError database(std::string why) {
    return CloudError(Kind::kDatabase, std::move(why));
  }
  static CloudError sync_cancelled() { return CloudError(Kind::kSyncCancelled); }
  static CloudError sync_timed_out() { return CloudError(Kind::kSyncTimedOut); }
  // An operation other than a sync stopped by its cancellation.
  static CloudError cancelled() { return CloudError(Kind::kCancelled); }

  Kind kind() const { return kind_; }

  // The text payload: the cause of TokenExchange, TokenRefresh, Network, Credential and
  // Database, the service's message of Api, the expected account of AccountMismatch.
  const std::string& detail() const { return detail_; }
  // The HTTP status of Api; 0 for a failure on this side after a success status.
  uint16_t status() const { return status_; }
  // The scope a MissingScope names, if any.
  const std::optional<std::string>& scope() const { return scope_; }
  // The wait a RateLimited or Api answer asked for, if any.
  std::optional<uint64_t> retry_after_seconds() const { return retry_after_; }
  // The two accounts of AccountMismatch.
  const std::string& expected_account() const { return detail_; }
  const std::string& got_account() const { return got_; }

  // What the user is shown.
  std::string display_text() const;

  // The same failure as the system's Error, for the commands: the display text as its message
  // and the code that fits the kind.
  Error to_error() const;

  friend bool operator==(const CloudError&, const CloudError&) = default;

 private:
  explicit CloudError(Kind kind, std::string detail = {})
      : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_{};
  std::string got_{};
  std::optional<std::string> scope_{};
  std::optional<uint64_t> retry_after_{};
  uint16_t status_ = 0;
};

// An adjuster for RETURN_IF_ERROR and ASSIGN_OR_RETURN (util/expected_macros.h): the failure as
// the system's Error, its message prefixed "<context>: ". Without context, &CloudError::to_error.
inline auto as_error(std::string_view context) {
  return [context](const CloudError& error) { return error.to_error().context(context); };
}

// A value or the CloudError that stopped it; a dropped result is a compile error.
template <typename T>
class [[nodiscard]] CloudResult : public std::expected<T, CloudError> {
 public:
  using std::expected<T, CloudError>::expected;
  using std::expected<T, CloudError>::operator=;
};

}  // namespace kendrivel::cloud
