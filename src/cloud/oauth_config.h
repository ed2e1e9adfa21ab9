// What differs between the OAuth 2 sign-ins of OneDrive and Dropbox: the app's client id, the
// provider's authorize and token endpoints, the loopback redirect, the scopes and the extra
// authorize pairs; and TokenResponse, the token endpoint's answer to a code exchange or a
// refresh grant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/source.h"
#include "util/result.h"

namespace kendrivel::cloud {

struct OAuthProviderConfig {
  std::string client_id;
  std::string auth_url;
  std::string token_url;
  std::string redirect_uri;
  std::vector<std::string> scopes;
  std::vector<std::pair<std::string, std::string>> extra_params;
};

// Each call reads the environment again. The client id is the user's own registration of the
// app with the provider: KENDRIVEL_ONEDRIVE_CLIENT_ID or KENDRIVEL_DROPBOX_APP_KEY when set, even
// to the empty text, else the one the user saved (use_saved_app_id), else empty, which the
// sign-in refuses before it opens anything. In the test mode only, the endpoints and the redirect may be pointed at loopback servers:
//   KENDRIVEL_E2E_ONEDRIVE_AUTH_URL, KENDRIVEL_E2E_ONEDRIVE_TOKEN_URL,
//   KENDRIVEL_E2E_DROPBOX_AUTH_URL, KENDRIVEL_E2E_DROPBOX_TOKEN_URL,
//   KENDRIVEL_E2E_OAUTH_REDIRECT_URI (http://localhost:<port>/callback, so that tests running at
//   once do not share port 8400).
OAuthProviderConfig onedrive_oauth_config();
OAuthProviderConfig dropbox_oauth_config();
OAuthProviderConfig oauth_config_for(models::CloudProvider provider);

// The id the user saved for the provider, used from now on where no environment variable gives
// one; the start-up hands over the stored ones and the add-account form each new one.
void use_saved_app_id(models::CloudProvider provider, std::string id);

// What the add-account form shows about the provider's app registration.
struct AppRegistration {
  std::string client_id;   // empty when none is configured
  bool from_environment;   // the environment's id, which a saved one does not replace
  std::string redirect_uri;
  std::string registration_url;  // the provider's page where a user registers an app
};
AppRegistration app_registration(models::CloudProvider provider);

// A provider or OAuth endpoint: the built-in address, or in the test mode the loopback address
// ("http://127.0.0.1:<port>…" or "http://localhost:<port>…") that the variable gives.
std::string endpoint_setting(const char* variable, std::string_view built_in);

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  int64_t expires_in = 0;
  std::string token_type;
};

// The whole body of a token endpoint's answer: an object (unknown keys skipped, a repeated key
// refused) or an array of the four values; the JSON reader's text on failure.
Result<TokenResponse> parse_token_response(std::string_view body);

// The expiry of a token that lasts `expires_in` seconds from now; 0 when the clock reads a time
// before 1970.
int64_t expiry_after(int64_t expires_in);

}  // namespace kendrivel::cloud
