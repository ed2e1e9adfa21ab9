/*
 * Turns an account id into a provider client that can send requests at once. Both client builders
 * make an HTTP client, lend it to the token check for a possible renewal, and then hand it over to
 * the finished client. The token check reads the credential store and writes to it again after a
 * renewal, so the next caller starts from the renewed tokens.
 */
#include "cloud/account_clients.h"

#include <fmt/format.h>

#include "cloud/oauth.h"
#include "credentials/credential_store.h"
#include "net/curl_http_client.h"
#include "util/clock.h"
#include "util/expected_macros.h"

namespace kendrivel::cloud {

std::string graph_base_url() {
  return endpoint_setting("KENDRIVEL_E2E_GRAPH_BASE_URL", kGraphBaseUrl);
}

DropboxEndpoints dropbox_endpoints() {
  const DropboxEndpoints built_in;
  return {endpoint_setting("KENDRIVEL_E2E_DROPBOX_API_BASE", built_in.api_base),
          endpoint_setting("KENDRIVEL_E2E_DROPBOX_CONTENT_BASE", built_in.content_base)};
}

std::shared_ptr<net::HttpClient> provider_http_client() {
  return std::make_shared<net::CurlHttpClient>();
}

Result<std::string> get_fresh_credentials(std::string_view account_id,
                                          models::CloudProvider provider, net::HttpClient& http,
                                          const Clock& clock, TokenRenewal renewal) {
  auto stored = credentials::retrieve_tokens(account_id);
  if (!stored) {
    return fail(ErrorCode::kUnavailable, "Failed to get cloud credentials: {}",
                stored.error().message());
  }
  // Negative for a token that has already lapsed, which then takes the renewal path like one close
  // to its end.
  const int64_t left = stored->expires_at - clock.now_unix_seconds();
  // With exactly 300 s left, kBelowMargin keeps the token (300 >= 300) and kAtOrBelowMargin renews
  // it (300 > 300 is false). At 301 both keep it, at 299 both renew it.
  if (renewal == TokenRenewal::kBelowMargin ? left >= kTokenRenewalMargin
                                            : left > kTokenRenewalMargin) {
    return std::move(stored->access_token);
  }
  auto renewed = provider == models::CloudProvider::kDropbox
                     ? refresh_dropbox_token(stored->refresh_token, http)
                     : refresh_access_token(onedrive_oauth_config(), stored->refresh_token, http);
  if (!renewed) {
    const Error& error = renewed.error();
    // A refused refresh token needs a new sign-in; anything else may pass by itself.
    const ErrorCode code = error.code() == ErrorCode::kPermissionDenied
                               ? ErrorCode::kPermissionDenied
                               : ErrorCode::kUnavailable;
    return fail(code, "Failed to refresh token: {}", error.message());
  }
  // Saved before the token is handed out, because a renewal may also replace the refresh token. If
  // saving fails, the caller gets the error and not the new token.
  if (auto saved = credentials::store_tokens(account_id, renewed->access_token,
                                             renewed->refresh_token, renewed->expires_at);
      !saved) {
    return fail(ErrorCode::kUnavailable, "Failed to store refreshed tokens: {}",
                saved.error().message());
  }
  return std::move(renewed->access_token);
}

Result<GraphClient> graph_client_for(std::string_view account_id) {
  auto http = provider_http_client();
  // The client is only borrowed here; it must not be moved into the GraphClient until the renewal
  // is done with it.
  ASSIGN_OR_RETURN(std::string token,
                   get_fresh_credentials(account_id, models::CloudProvider::kOneDrive, *http));
  return new_graph_client(std::move(http), graph_base_url(), std::move(token));
}

Result<DropboxClient> dropbox_client_for(std::string_view account_id) {
  auto http = provider_http_client();
  ASSIGN_OR_RETURN(std::string token,
                   get_fresh_credentials(account_id, models::CloudProvider::kDropbox, *http));
  return new_dropbox_client(std::move(http), dropbox_endpoints(), std::move(token));
}

}  // namespace kendrivel::cloud
