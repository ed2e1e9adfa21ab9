#include "cloud/cloud_error.h"

#include <gtest/gtest.h>

namespace kendrivel::cloud {
namespace {

TEST(CloudError, EveryKindDisplaysItsText) {
  const std::string missing_tail =
      " permission for this account. Reconnecting will not fix this; the permission must be "
      "granted in the provider's app settings.";
  const struct {
    CloudError error;
    std::string text;
  } cases[] = {
      {CloudError::auth_declined(), "The authorization request was declined"},
      {CloudError::auth_incomplete(),
       "The provider didn't finish the connection. If your browser showed a message, that "
       "explains why."},
      {CloudError::auth_superseded(), "Authorization superseded by a newer attempt"},
      {CloudError::auth_abandoned(), "Connection attempt abandoned"},
      {CloudError::account_already_connected(), "Account already connected"},
      {CloudError::token_exchange("invalid_grant"),
       "Failed to exchange authorization code: invalid_grant"},
      {CloudError::auth_required(), "Authentication required"},
      {CloudError::missing_scope("files.content.read"),
       "Kendrivel is missing the \"files.content.read\"" + missing_tail},
      {CloudError::missing_scope(std::nullopt),
       "Kendrivel is missing a permission required for this operation. Reconnecting will not fix "
       "this; the permission must be granted in the provider's app settings."},
      {CloudError::token_refresh("revoked"), "Failed to refresh tokens: revoked"},
      {CloudError::network(""), "Network error: "},
      {CloudError::rate_limited(std::nullopt), "Rate limited"},
      {CloudError::rate_limited(0), "Rate limited, retry after 0 seconds"},
      {CloudError::rate_limited(18446744073709551615u),
       "Rate limited, retry after 18446744073709551615 seconds"},
      {CloudError::api(503, "{\"error\":1}"), "API error (503): {\"error\":1}"},
      {CloudError::api(0, "Failed to parse item: x"), "API error (0): Failed to parse item: x"},
      {CloudError::credential("no keyring"), "Credential error: no keyring"},
      {CloudError::account_mismatch("7", "dbid:AB"), "Account mismatch: expected 7, got dbid:AB"},
      {CloudError::database("disk full"), "Database error: disk full"},
      {CloudError::sync_cancelled(), "Sync cancelled"},
      {CloudError::sync_timed_out(), "Sync timed out, progress saved for next run"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display_text(), c.text);
}

TEST(CloudError, PayloadsReadBackAndTheErrorCarriesTheText) {
  auto api = CloudError::api(409, "path/conflict/");
  EXPECT_EQ(api.kind(), CloudError::Kind::kApi);
  EXPECT_EQ(api.status(), 409);
  EXPECT_EQ(api.detail(), "path/conflict/");
  EXPECT_EQ(api.to_error().code(), ErrorCode::kAlreadyExists);
  EXPECT_EQ(api.to_error().message(), "API error (409): path/conflict/");
  EXPECT_EQ(CloudError::api(404, "").to_error().code(), ErrorCode::kNotFound);
  EXPECT_EQ(CloudError::rate_limited(7).retry_after_seconds(), 7u);
  auto mismatch = CloudError::account_mismatch("a", "b");
  EXPECT_EQ(mismatch.expected_account(), "a");
  EXPECT_EQ(mismatch.got_account(), "b");
  EXPECT_EQ(CloudError::auth_required().to_error().code(), ErrorCode::kPermissionDenied);
}

}  // namespace
}  // namespace kendrivel::cloud
