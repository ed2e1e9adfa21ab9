/*
 * Builds the settings that a sign-in and a token refresh work from, and reads the token endpoint's
 * answer. A client id comes from the environment first and from the ids held in process memory
 * second; endpoint addresses are built in, and only the test mode lets a variable replace them.
 * Nothing is cached: each config is put together afresh, so a newly saved id counts from the next
 * config on, while one already handed out keeps its own copy. The saved ids are the shared state
 * here, guarded by one mutex.
 */
#include "cloud/oauth_config.h"

#include <cstdlib>
#include <mutex>

#include <spdlog/spdlog.h>

#include "util/clock.h"
#include "cloud/record_reading.h"
#include "util/test_hooks.h"
#include "util/text.h"

namespace kendrivel::cloud {

namespace {

constexpr std::string_view kRedirectUri = "http://localhost:8400/callback";

const char* client_id_variable(models::CloudProvider provider) {
  return provider == models::CloudProvider::kDropbox ? "KENDRIVEL_DROPBOX_APP_KEY"
                                                     : "KENDRIVEL_ONEDRIVE_CLIENT_ID";
}

// A client id from the environment: set (even empty) and valid Unicode.
std::optional<std::string> client_id_from(const char* variable) {
  // A variable set to the empty text still gives a filled optional holding "", which is how an
  // empty setting wins over a saved id; only an unset or badly encoded one falls through to it.
  const char* value = std::getenv(variable);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// The ids the user saved, by provider. The mutex guards only the two texts.
struct SavedAppIds {
  std::mutex mutex;
  std::string onedrive;
  std::string dropbox;

  // The reference points into the guarded texts, so callers hold `mutex` for as long as they use
  // it.
  std::string& of(models::CloudProvider provider) {
    return provider == models::CloudProvider::kDropbox ? dropbox : onedrive;
  }
};

// Built at the first call, which the language makes safe between threads, so there is no start-up
// order to respect.
SavedAppIds& saved_app_ids() {
  static SavedAppIds ids;
  return ids;
}

std::string client_id_for(models::CloudProvider provider) {
  if (std::optional<std::string> id = client_id_from(client_id_variable(provider))) return *id;
  SavedAppIds& ids = saved_app_ids();
  std::lock_guard lock(ids.mutex);
  // The returned copy is made before `lock` is released, so no caller ever reads the shared text
  // without the mutex.
  return ids.of(provider);
}

bool is_loopback_url(std::string_view url) {
  for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::string endpoint_setting(const char* variable, std::string_view built_in) {
  // Outside the test mode the variable is not even read. Within it, an unset or empty variable
  // quietly means the built-in address, while one that is not loopback is also logged.
  if (!test_mode_enabled()) return std::string(built_in);
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::string(built_in);
  if (!is_loopback_url(value)) {
    spdlog::warn("oauth: {} is not a loopback address, using the built-in endpoint", variable);
    return std::string(built_in);
  }
  return value;
}

void use_saved_app_id(models::CloudProvider provider, std::string id) {
  SavedAppIds& ids = saved_app_ids();
  std::lock_guard lock(ids.mutex);
  ids.of(provider) = std::move(id);
}

AppRegistration app_registration(models::CloudProvider provider) {
  const bool dropbox = provider == models::CloudProvider::kDropbox;
  // `client_id` and `from_environment` follow the same precedence: a variable set to "" gives an
  // empty id with `from_environment` true, and a saved id stays hidden behind it.
  const OAuthProviderConfig config = oauth_config_for(provider);
  return {
      .client_id = config.client_id,
      .from_environment = client_id_from(client_id_variable(provider)).has_value(),
      .redirect_uri = config.redirect_uri,
      .registration_url =
          dropbox ? "https://www.dropbox.com/developers/apps"
                  : "https://entra.microsoft.com/#view/Microsoft_AAD_RegisteredApps/"
                    "ApplicationsListBlade",
  };
}

// The offline_access scope is what makes Microsoft send a refresh token; without it the account
// could not be renewed once the access token expires.
OAuthProviderConfig onedrive_oauth_config() {
  return {
      .client_id = client_id_for(models::CloudProvider::kOneDrive),
      .auth_url = endpoint_setting("KENDRIVEL_E2E_ONEDRIVE_AUTH_URL",
                           "https://login.microsoftonline.com/common/oauth2/v2.0/authorize"),
      .token_url = endpoint_setting("KENDRIVEL_E2E_ONEDRIVE_TOKEN_URL",
                            "https://login.microsoftonline.com/common/oauth2/v2.0/token"),
      .redirect_uri = endpoint_setting("KENDRIVEL_E2E_OAUTH_REDIRECT_URI", kRedirectUri),
      .scopes = {"Files.ReadWrite", "offline_access", "User.Read"},
      .extra_params = {},
  };
}

// Dropbox asks for its refresh token through the extra pair token_access_type=offline, not through
// a scope.
OAuthProviderConfig dropbox_oauth_config() {
  return {
      .client_id = client_id_for(models::CloudProvider::kDropbox),
      .auth_url = endpoint_setting("KENDRIVEL_E2E_DROPBOX_AUTH_URL", "https://www.dropbox.com/oauth2/authorize"),
      .token_url = endpoint_setting("KENDRIVEL_E2E_DROPBOX_TOKEN_URL", "https://api.dropboxapi.com/oauth2/token"),
      .redirect_uri = endpoint_setting("KENDRIVEL_E2E_OAUTH_REDIRECT_URI", kRedirectUri),
      .scopes = {},
      .extra_params = {{"token_access_type", "offline"}},
  };
}

OAuthProviderConfig oauth_config_for(models::CloudProvider provider) {
  return provider == models::CloudProvider::kDropbox ? dropbox_oauth_config()
                                                     : onedrive_oauth_config();
}

Result<TokenResponse> parse_token_response(std::string_view body) {
  ASSIGN_OR_RETURN(JsonDocument document, parse_json_text(body));
  static constexpr std::string_view kKeys[] = {"access_token", "refresh_token", "expires_in",
                                               "token_type"};
  // Checked before the fields are read, so a body with two "access_token" keys fails instead of
  // one of the values being picked.
  RETURN_IF_ERROR(refuse_repeated_keys(document, document.value(), kKeys));
  TokenResponse response;
  RETURN_IF_ERROR(RecordReader("struct TokenResponse")
                      .required("access_token", response.access_token)
                      .optional("refresh_token", response.refresh_token)
                      .required("expires_in", response.expires_in)
                      .required("token_type", response.token_type)
                      .read(document.value()));
  return response;
}

int64_t expiry_after(int64_t expires_in) {
  const int64_t now = unix_now();
  // With the clock at 1,700,000,000 and a lifetime of 3600 the answer is 1,700,003,600, in Unix
  // seconds.
  return now < 0 ? 0 : now + expires_in;
}

}  // namespace kendrivel::cloud
