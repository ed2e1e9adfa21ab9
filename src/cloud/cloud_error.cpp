/*
 * Builds the cloud layer's errors, each from a code and a text and, where an answer or the
 * connection caused it, a RemoteFailure with remedy, HTTP status and wait. The predicates near the
 * end recognise the results of auth_required and missing_scope from those fields, so a change to
 * the fields in either factory must be carried over to its predicate.
 */
#include "cloud/cloud_error.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "net/retry_policy.h"

namespace kendrivel::cloud::cloud_failure {

namespace {

using Remedy = RemoteFailure::Remedy;

// A wait beyond any ceiling the retry policy keeps; the clamp only keeps the duration from
// overflowing.
std::chrono::seconds wait_of(uint64_t seconds) {
  // Retry-After is unsigned but the duration's count is signed: 2^64 - 1 would be cast to -1,
  // while the clamp makes it 2^40 seconds.
  constexpr uint64_t kForever = uint64_t{1} << 40;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(seconds, kForever)));
}

// Gives only the general kind of failure: 400 and 500 both become kInternal and stay
// distinguishable by the status in the RemoteFailure.
ErrorCode code_of_status(uint16_t status) {
  switch (status) {
    case 404:
      return ErrorCode::kNotFound;
    case 409:
      return ErrorCode::kAlreadyExists;
    case 503:
      return ErrorCode::kUnavailable;
    default:
      return ErrorCode::kInternal;
  }
}

}  // namespace

Error auth_declined() {
  return Error(ErrorCode::kPermissionDenied, "The authorization request was declined");
}

Error auth_incomplete() {
  return Error(ErrorCode::kDeadlineExceeded,
               "The provider didn't finish the connection. If your browser showed a message, "
               "that explains why.");
}

Error auth_superseded() {
  return Error(ErrorCode::kCancelled, "Authorization superseded by a newer attempt");
}

Error auth_abandoned() { return Error(ErrorCode::kCancelled, "Connection attempt abandoned"); }

Error account_already_connected() {
  return Error(ErrorCode::kAlreadyExists, "Account already connected");
}

Error token_exchange(std::string why) {
  return Error(ErrorCode::kInternal,
               fmt::format("Failed to exchange authorization code: {}", why));
}

Error auth_required() {
  return Error(ErrorCode::kPermissionDenied, "Authentication required",
               RemoteFailure{Remedy::kSignIn, 401, std::nullopt});
}

Error missing_scope(std::optional<std::string> scope) {
  std::string text =
      scope ? fmt::format("Kendrivel is missing the \"{}\" permission for this account. "
                          "Reconnecting will not fix this; the permission must be granted in the "
                          "provider's app settings.",
                          *scope)
            : "Kendrivel is missing a permission required for this operation. Reconnecting will "
              "not fix this; the permission must be granted in the provider's app settings.";
  // Keeps the 401 of the answer but takes kNone as remedy, which separates it from auth_required;
  // kSignIn would send the user through a sign-in that changes nothing.
  return Error(ErrorCode::kPermissionDenied, std::move(text),
               RemoteFailure{Remedy::kNone, 401, std::nullopt});
}

Error token_refresh(std::string why) {
  // Status 0 means that no HTTP status is attached, so is_auth_required does not match this error
  // although its remedy is kSignIn too.
  return Error(ErrorCode::kPermissionDenied, std::move(why),
               RemoteFailure{Remedy::kSignIn, 0, std::nullopt})
      .context(kTokenRefresh);
}

Error network(std::string why) {
  return Error(ErrorCode::kUnavailable, std::move(why),
               RemoteFailure{Remedy::kRetry, 0, std::nullopt})
      .context(kNetwork);
}

Error rate_limited(std::optional<uint64_t> retry_after_seconds) {
  std::string text = retry_after_seconds
                         ? fmt::format("Rate limited, retry after {} seconds", *retry_after_seconds)
                         : "Rate limited";
  std::optional<std::chrono::seconds> wait;
  if (retry_after_seconds) wait = wait_of(*retry_after_seconds);
  return Error(ErrorCode::kUnavailable, std::move(text), RemoteFailure{Remedy::kRetry, 429, wait});
}

Error api(uint16_t status, std::string message, std::optional<uint64_t> retry_after_seconds) {
  std::optional<std::chrono::seconds> wait;
  if (retry_after_seconds) wait = wait_of(*retry_after_seconds);
  // The retry policy decides what is transient, so both judge a status alike. The code is chosen
  // separately: api(404, "gone") gives kNotFound and "API error (404): gone".
  const bool transient =
      net::classify_http_status(status, wait).kind != net::RetryVerdict::Kind::kFinal;
  return Error(code_of_status(status), fmt::format("API error ({}): {}", status, message),
               RemoteFailure{transient ? Remedy::kRetry : Remedy::kNone, status, wait});
}

Error account_mismatch(std::string_view expected, std::string_view got) {
  return Error(ErrorCode::kPermissionDenied,
               fmt::format("Account mismatch: expected {}, got {}", expected, got));
}

Error database(std::string why) {
  return Error(ErrorCode::kInternal, fmt::format("Database error: {}", why));
}

Error sync_cancelled() { return Error(ErrorCode::kCancelled, "Sync cancelled"); }

Error sync_timed_out() {
  return Error(ErrorCode::kDeadlineExceeded, "Sync timed out, progress saved for next run");
}

bool is_auth_required(const Error& error) {
  return error.remote() && error.remote()->remedy == Remedy::kSignIn && error.http_status() == 401;
}

bool is_missing_scope(const Error& error) {
  // The code check is needed because api(401, ...) carries the same status; its code is kInternal,
  // so it does not match.
  return error.code() == ErrorCode::kPermissionDenied && error.remote() &&
         error.remote()->remedy == Remedy::kNone && error.http_status() == 401;
}

std::string_view cause_after(const Error& error, std::string_view context) {
  std::string_view text = error.message();
  // "Network error: timed out" with the 13 characters of "Network error" as context has ": " at
  // 13, so the text from 15, "timed out", is returned. The view points into the error's own
  // message, so `error` must outlive it.
  if (text.size() > context.size() + 1 && text.starts_with(context) &&
      text.substr(context.size(), 2) == ": ") {
    return text.substr(context.size() + 2);
  }
  return text;
}

}  // namespace kendrivel::cloud::cloud_failure
