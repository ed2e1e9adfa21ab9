// Signing in to a cloud account: the OAuth 2 authorisation-code grant with PKCE (S256) through
// the user's browser and the loopback redirect, ending in the account's new tokens; and the
// refresh grant that renews them. At most one sign-in waits at a time in the process: a new one
// supersedes it, and the user can abandon it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cloud/callback_listener.h"
#include "cloud/cloud_error.h"
#include "cloud/oauth_config.h"
#include "credentials/credential_store.h"
#include "net/http_client.h"
#include "util/result.h"

namespace kendrivel::cloud {

// Hands the authorize URL to the user's browser without waiting for it.
using BrowserLauncher = std::function<Status(const std::string& url)>;
// The system's default browser (platform/opener.h).
BrowserLauncher default_browser();

inline constexpr std::chrono::seconds kAuthorizationWait{300};

// A finished sign-in: the tokens, and the browser still waiting for its page, which says
// success only once the caller has saved the account (`browser.succeeded()`).
struct SignIn {
  credentials::CredentialBlob tokens;
  BrowserReply browser;
};

// Runs one sign-in on the calling thread: waits up to `wait` for the callback that carries this
// sign-in's state, and exchanges its code at the token endpoint (10 s to connect, 30 s in all);
// a token that expires at once is refused. Stores nothing. Failures: AuthDeclined,
// AuthIncomplete, AuthSuperseded, AuthAbandoned, TokenExchange, Network.
Result<SignIn> run_authorization_flow(const OAuthProviderConfig& config,
                                           net::HttpClient& http,
                                           const BrowserLauncher& browser = default_browser(),
                                           std::chrono::milliseconds wait = kAuthorizationWait);

// Abandons the waiting sign-in; true when there was one.
bool cancel_pending_authorization();

// The refresh grant (10 s to connect, 30 s in all): the new tokens, keeping the refresh token
// given when the provider sends none. Failures: Network, TokenRefresh.
Result<credentials::CredentialBlob> refresh_access_token(const OAuthProviderConfig& config,
                                                         std::string_view refresh_token,
                                                         net::HttpClient& http);
Result<credentials::CredentialBlob> refresh_dropbox_token(std::string_view refresh_token,
                                                          net::HttpClient& http);

// The pieces of the authorize request, exposed for their tests.
struct PkcePair {
  std::string verifier;
  std::string challenge;
};
PkcePair make_pkce_pair();
std::string random_state();
std::string authorize_url(const OAuthProviderConfig& config, std::string_view state,
                          std::string_view code_challenge);

}  // namespace kendrivel::cloud
