// Fresh credentials against the real peers: tokens from a sign-in at oidc-provider, kept in
// GNOME Keyring, renewed once when they have less than 300 s left and stored again.
#include "cloud/account_clients.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/oauth.h"
#include "credentials/credential_store.h"
#include "net/curl_http_client.h"
#include "support/fixed_clock.h"
#include "support/oauth_server.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace kendrivel::cloud {
namespace {

using namespace std::chrono_literals;
using testing::FixedClock;
using testing::ScopedEnv;
using ::testing::StartsWith;

TEST(FreshCredentials, ATokenAboutToLapseIsRenewedOnceAndStoredAgain) {
  testing::PrivateSecretService keyring;
  const uint16_t port = testing::free_loopback_port();
  const std::string redirect = "http://localhost:" + std::to_string(port) + "/callback";
  testing::OAuthServer server({.clients = {{"fresh-test", redirect}}, .access_tokens = {}});
  ScopedEnv test_mode("KENDRIVEL_E2E", "1");
  ScopedEnv onedrive_id("KENDRIVEL_ONEDRIVE_CLIENT_ID", "fresh-test");
  ScopedEnv dropbox_id("KENDRIVEL_DROPBOX_APP_KEY", "fresh-test");
  ScopedEnv onedrive_token("KENDRIVEL_E2E_ONEDRIVE_TOKEN_URL", server.token_url());
  ScopedEnv dropbox_token("KENDRIVEL_E2E_DROPBOX_TOKEN_URL", server.token_url());
  net::CurlHttpClient http;

  for (models::CloudProvider provider :
       {models::CloudProvider::kOneDrive, models::CloudProvider::kDropbox}) {
    OAuthProviderConfig config = oauth_config_for(provider);
    config.auth_url = server.auth_url();
    config.redirect_uri = redirect;
    std::unique_ptr<testing::ChildProcess> browser;
    auto signed_in = run_authorization_flow(config, http, [&](const std::string& url) -> Status {
      browser = std::make_unique<testing::ChildProcess>(testing::browser_command(url));
      return {};
    });
    ASSERT_TRUE(signed_in) << signed_in.error().message();
    signed_in->browser.succeeded();
    const credentials::CredentialBlob* blob = &signed_in->tokens;
    const int issued = server.tokens_issued();

    // The margin is counted in whole seconds, so the test holds the time still across it.
    const FixedClock now(system_clock().now_unix_millis());

    // Exactly 300 s left: the stored token, nothing asked of the provider.
    ASSERT_TRUE(credentials::store_tokens("acct", blob->access_token, blob->refresh_token,
                                          now.now_unix_seconds() + 300));
    EXPECT_EQ(get_fresh_credentials("acct", provider, http, now), blob->access_token);
    EXPECT_EQ(server.tokens_issued(), issued);

    // 299 s left: renewed once, stored, and the stored one served after that.
    ASSERT_TRUE(credentials::store_tokens("acct", blob->access_token, blob->refresh_token,
                                          now.now_unix_seconds() + 299));
    auto renewed = get_fresh_credentials("acct", provider, http, now);
    ASSERT_TRUE(renewed) << renewed.error().message();
    EXPECT_NE(*renewed, blob->access_token);
    EXPECT_EQ(get_fresh_credentials("acct", provider, http, now), *renewed);
    EXPECT_EQ(server.tokens_issued(), issued + 1);
    auto stored = credentials::retrieve_tokens("acct");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->access_token, *renewed);
    EXPECT_NEAR(stored->expires_at, unix_now() + 3600, 5);

    // The content search renews a token that has exactly 300 s left.
    ASSERT_TRUE(credentials::store_tokens("acct", *renewed, stored->refresh_token,
                                          now.now_unix_seconds() + 300));
    auto for_search =
        get_fresh_credentials("acct", provider, http, now, TokenRenewal::kAtOrBelowMargin);
    ASSERT_TRUE(for_search) << for_search.error().message();
    EXPECT_NE(*for_search, *renewed);
    EXPECT_EQ(server.tokens_issued(), issued + 2);
  }

  // A refused renewal leaves the stored tokens as they were.
  ASSERT_TRUE(credentials::store_tokens("acct", "old-access", "revoked", unix_now() - 10));
  auto refused = get_fresh_credentials("acct", models::CloudProvider::kOneDrive, http);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(),
              StartsWith("Failed to refresh token: Failed to refresh tokens: Refresh token expired "
                         "or revoked: {"));
  EXPECT_EQ(credentials::retrieve_tokens("acct")->access_token, "old-access");

  credentials::delete_credential("acct");
  EXPECT_EQ(get_fresh_credentials("acct", models::CloudProvider::kDropbox, http).error().message(),
            "Failed to get cloud credentials: Credential error: No matching entry found in secure "
            "storage");
}

}  // namespace
}  // namespace kendrivel::cloud
