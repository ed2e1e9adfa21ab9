#include "cloud/cloud_error.h"

#include <fmt/format.h>

namespace kendrivel::cloud {

CloudError CloudError::missing_scope(std::optional<std::string> scope) {
  CloudError error(Kind::kMissingScope);
  error.scope_ = std::move(scope);
  return error;
}

CloudError CloudError::rate_limited(std::optional<uint64_t> retry_after_seconds) {
  CloudError error(Kind::kRateLimited);
  error.retry_after_ = retry_after_seconds;
  return error;
}

CloudError CloudError::api(uint16_t status, std::string message,
                           std::optional<uint64_t> retry_after_seconds) {
  CloudError error(Kind::kApi, std::move(message));
  error.status_ = status;
  error.retry_after_ = retry_after_seconds;
  return error;
}

CloudError CloudError::account_mismatch(std::string expected, std::string got) {
  CloudError error(Kind::kAccountMismatch, std::move(expected));
  error.got_ = std::move(got);
  return error;
}

std::string CloudError::display_text() const {
  switch (kind_) {
    case Kind::kAuthDeclined:
      return "The authorization request was declined";
    case Kind::kAuthIncomplete:
      return "The provider didn't finish the connection. If your browser showed a message, that "
             "explains why.";
    case Kind::kAuthSuperseded:
      return "Authorization superseded by a newer attempt";
    case Kind::kAuthAbandoned:
      return "Connection attempt abandoned";
    case Kind::kAccountAlreadyConnected:
      return "Account already connected";
    case Kind::kTokenExchange:
      return fmt::format("Failed to exchange authorization code: {}", detail_);
    case Kind::kAuthRequired:
      return "Authentication required";
    case Kind::kMissingScope:
      if (scope_) {
        return fmt::format(
            "Kendrivel is missing the \"{}\" permission for this account. Reconnecting will not "
            "fix this; the permission must be granted in the provider's app settings.",
            *scope_);
      }
      return "Kendrivel is missing a permission required for this operation. Reconnecting will "
             "not fix this; the permission must be granted in the provider's app settings.";
    case Kind::kTokenRefresh:
      return fmt::format("Failed to refresh tokens: {}", detail_);
    case Kind::kNetwork:
      return fmt::format("Network error: {}", detail_);
    case Kind::kRateLimited:
      if (retry_after_) return fmt::format("Rate limited, retry after {} seconds", *retry_after_);
      return "Rate limited";
    case Kind::kApi:
      return fmt::format("API error ({}): {}", status_, detail_);
    case Kind::kCredential:
      return fmt::format("Credential error: {}", detail_);
    case Kind::kAccountMismatch:
      return fmt::format("Account mismatch: expected {}, got {}", detail_, got_);
    case Kind::kDatabase:
      return fmt::format("Database error: {}", detail_);
    case Kind::kSyncCancelled:
      return "Sync cancelled";
    case Kind::kSyncTimedOut:
      return "Sync timed out, progress saved for next run";
    case Kind::kCancelled:
      return "Cancelled";
  }
  return {};
}

namespace {

ErrorCode error_code_of(const CloudError& error) {
  using Kind = CloudError::Kind;
  switch (error.kind()) {
    case Kind::kAuthDeclined:
    case Kind::kAuthRequired:
    case Kind::kMissingScope:
    case Kind::kTokenRefresh:
    case Kind::kAccountMismatch:
      return ErrorCode::kPermissionDenied;
    case Kind::kAuthSuperseded:
    case Kind::kAuthAbandoned:
    case Kind::kSyncCancelled:
    case Kind::kCancelled:
      return ErrorCode::kCancelled;
    case Kind::kAuthIncomplete:
    case Kind::kSyncTimedOut:
      return ErrorCode::kDeadlineExceeded;
    case Kind::kAccountAlreadyConnected:
      return ErrorCode::kAlreadyExists;
    case Kind::kNetwork:
    case Kind::kRateLimited:
      return ErrorCode::kUnavailable;
    case Kind::kApi:
      if (error.status() == 404) return ErrorCode::kNotFound;
      if (error.status() == 409) return ErrorCode::kAlreadyExists;
      if (error.status() == 503) return ErrorCode::kUnavailable;
      return ErrorCode::kInternal;
    case Kind::kTokenExchange:
    case Kind::kCredential:
    case Kind::kDatabase:
      return ErrorCode::kInternal;
  }
  return ErrorCode::kInternal;
}

}  // namespace

Error CloudError::to_error() const { return Error(error_code_of(*this), display_text()); }

}  // namespace kendrivel::cloud
