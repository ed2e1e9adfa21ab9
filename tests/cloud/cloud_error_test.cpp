/*
 * Checks the errors the cloud code hands its callers: their wording, their error code and their
 * remote failure details. Each test builds errors with the cloud_failure functions and compares
 * them with literal values. The second test also wraps each error in context first, then gives two
 * plain ones to net::retry_verdict, since the retry decision is drawn from the same remote
 * failure. The last test goes the other way and takes the bare cause back out of a finished text.
 * The texts are compared whole, so a change of wording in cloud_failure has to be made here too.
 */
#include "cloud/cloud_error.h"

#include <gtest/gtest.h>

#include "net/retry_policy.h"

namespace kendrivel::cloud {
namespace {

using Remedy = RemoteFailure::Remedy;

TEST(CloudError, EveryKindDisplaysItsText) {
  // Fits only the text that names a scope. Without a name the sentence reads "a permission
  // required for this operation" instead, so that row spells out its whole text.
  const std::string missing_tail =
      " permission for this account. Reconnecting will not fix this; the permission must be "
      "granted in the provider's app settings.";
  // Edge values sit beside the ordinary ones: an empty network cause still leaves "Network error:
  // " with its trailing space, a wait of 0 seconds is printed while no wait at all drops the
  // clause, and the largest 64-bit number is printed in full.
  const struct {
    Error error;
    std::string text;
  } cases[] = {
      {cloud_failure::auth_declined(), "The authorization request was declined"},
      {cloud_failure::auth_incomplete(),
       "The provider didn't finish the connection. If your browser showed a message, that "
       "explains why."},
      {cloud_failure::auth_superseded(), "Authorization superseded by a newer attempt"},
      {cloud_failure::auth_abandoned(), "Connection attempt abandoned"},
      {cloud_failure::account_already_connected(), "Account already connected"},
      {cloud_failure::token_exchange("invalid_grant"),
       "Failed to exchange authorization code: invalid_grant"},
      {cloud_failure::auth_required(), "Authentication required"},
      {cloud_failure::missing_scope("files.content.read"),
       "Kendrivel is missing the \"files.content.read\"" + missing_tail},
      {cloud_failure::missing_scope(std::nullopt),
       "Kendrivel is missing a permission required for this operation. Reconnecting will not fix "
       "this; the permission must be granted in the provider's app settings."},
      {cloud_failure::token_refresh("revoked"), "Failed to refresh tokens: revoked"},
      {cloud_failure::network(""), "Network error: "},
      {cloud_failure::rate_limited(std::nullopt), "Rate limited"},
      {cloud_failure::rate_limited(0), "Rate limited, retry after 0 seconds"},
      {cloud_failure::rate_limited(18446744073709551615u),
       "Rate limited, retry after 18446744073709551615 seconds"},
      {cloud_failure::api(503, "{\"error\":1}"), "API error (503): {\"error\":1}"},
      {cloud_failure::api(0, "Failed to parse item: x"), "API error (0): Failed to parse item: x"},
      {cloud_failure::account_mismatch("7", "dbid:AB"),
       "Account mismatch: expected 7, got dbid:AB"},
      {cloud_failure::database("disk full"), "Database error: disk full"},
      {cloud_failure::sync_cancelled(), "Sync cancelled"},
      {cloud_failure::sync_timed_out(), "Sync timed out, progress saved for next run"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

// What callers decide on: the code, and for a provider's answer or a failed connection the
// remedy, the status and the wait, all kept when context is added on the way up.
TEST(CloudError, CodesAndRemoteFailuresTellCallersWhatToDo) {
  // An empty remote means the error carries no provider answer or connection failure to act on.
  // Within a RemoteFailure, status 0 stands for a failure without an HTTP status, such as a
  // refused connection. The wait is capped at 2^40 seconds: 18446744073709551615 would not fit the
  // signed count of std::chrono::seconds, though the message still shows the number as given.
  const struct {
    const char* name;
    Error error;
    ErrorCode code;
    std::optional<RemoteFailure> remote;
  } cases[] = {
      {"auth required", cloud_failure::auth_required(), ErrorCode::kPermissionDenied,
       RemoteFailure{Remedy::kSignIn, 401, std::nullopt}},
      {"missing scope", cloud_failure::missing_scope("files.content.read"),
       ErrorCode::kPermissionDenied, RemoteFailure{Remedy::kNone, 401, std::nullopt}},
      {"refused refresh", cloud_failure::token_refresh("revoked"), ErrorCode::kPermissionDenied,
       RemoteFailure{Remedy::kSignIn, 0, std::nullopt}},
      {"network", cloud_failure::network("refused"), ErrorCode::kUnavailable,
       RemoteFailure{Remedy::kRetry, 0, std::nullopt}},
      {"rate limited", cloud_failure::rate_limited(7), ErrorCode::kUnavailable,
       RemoteFailure{Remedy::kRetry, 429, std::chrono::seconds(7)}},
      {"rate limited past any wait", cloud_failure::rate_limited(18446744073709551615u),
       ErrorCode::kUnavailable, RemoteFailure{Remedy::kRetry, 429, std::chrono::seconds(1L << 40)}},
      {"busy", cloud_failure::api(503, "", 30), ErrorCode::kUnavailable,
       RemoteFailure{Remedy::kRetry, 503, std::chrono::seconds(30)}},
      {"server fault", cloud_failure::api(500, ""), ErrorCode::kInternal,
       RemoteFailure{Remedy::kRetry, 500, std::nullopt}},
      {"missing item", cloud_failure::api(404, ""), ErrorCode::kNotFound,
       RemoteFailure{Remedy::kNone, 404, std::nullopt}},
      {"clash", cloud_failure::api(409, "path/conflict/"), ErrorCode::kAlreadyExists,
       RemoteFailure{Remedy::kNone, 409, std::nullopt}},
      {"unreadable success", cloud_failure::api(0, "x"), ErrorCode::kInternal,
       RemoteFailure{Remedy::kNone, 0, std::nullopt}},
      {"account mismatch", cloud_failure::account_mismatch("a", "b"), ErrorCode::kPermissionDenied,
       std::nullopt},
      {"superseded", cloud_failure::auth_superseded(), ErrorCode::kCancelled, std::nullopt},
      {"sync timed out", cloud_failure::sync_timed_out(), ErrorCode::kDeadlineExceeded,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Context only goes in front of the message, as in "Failed to list folders: Network error:
    // refused". Code and remote are compared after wrapping, so losing either on the way up fails
    // the row.
    const Error error = c.error.context("Failed to list folders");
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.remote(), c.remote);
    EXPECT_EQ(error.message(), "Failed to list folders: " + c.error.message());
  }
  // The error code can't tell these apart, as all of them are kPermissionDenied. A refused refresh
  // even shares the kSignIn remedy with auth_required, and a missing scope shares its 401, yet
  // each predicate accepts only its own kind.
  EXPECT_TRUE(cloud_failure::is_auth_required(cloud_failure::auth_required()));
  EXPECT_FALSE(cloud_failure::is_auth_required(cloud_failure::token_refresh("revoked")));
  EXPECT_TRUE(cloud_failure::is_missing_scope(cloud_failure::missing_scope(std::nullopt)));
  EXPECT_FALSE(cloud_failure::is_missing_scope(cloud_failure::auth_required()));
  // The retry policy reads the same failure: a busy answer waits what it asked for.
  EXPECT_EQ(net::retry_verdict(cloud_failure::api(503, "", 30)),
            net::RetryVerdict::wait_then_retry(std::chrono::seconds(30)));
  EXPECT_EQ(net::retry_verdict(cloud_failure::auth_required()), net::RetryVerdict::final_answer());
}

// When the text starts with the given context, only what follows is returned, which may be empty.
// A text without that context comes back whole, so callers get something to show in either case.
TEST(CloudError, TheCauseOfATextBuiltWithContextReadsBack) {
  EXPECT_EQ(cloud_failure::cause_after(cloud_failure::network("refused"), cloud_failure::kNetwork),
            "refused");
  EXPECT_EQ(cloud_failure::cause_after(cloud_failure::network(""), cloud_failure::kNetwork), "");
  EXPECT_EQ(cloud_failure::cause_after(cloud_failure::auth_required(), cloud_failure::kNetwork),
            "Authentication required");
}

}  // namespace
}  // namespace kendrivel::cloud
