/*
 * Connects cloud accounts as sources, signs them in again, and keeps the app ids that sign-in
 * uses. Connecting and reauthenticating follow the same path: browser sign-in, a call that tells
 * who signed in, then the tokens into the credential store, the source's state into the database,
 * and an event to the page. The account id from the provider ties these together, as the key of
 * the stored tokens and the way to find an existing source. The browser is told of success only
 * after the steps that can fail.
 */
#include "cloud/accounts.h"

#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "cloud/account_clients.h"
#include "cloud/response_checks.h"
#include "credentials/credential_store.h"
#include "models/event_names.h"
#include "models/event_payloads.h"
#include "net/curl_http_client.h"
#include "persistence/settings.h"
#include "persistence/sources.h"
#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::cloud {

namespace {

using models::CloudProvider;

// Who signed in, as the provider's account call tells.
struct AccountIdentity {
  // The key for the stored tokens and for finding the source again; the display name and email are
  // not used for matching.
  std::string account_id;
  std::string display_name;
  std::optional<std::string> email;
};

std::string_view log_prefix(CloudProvider provider) {
  return provider == CloudProvider::kDropbox ? "[Dropbox] " : "[OneDrive] ";
}

// The HTTP client lives just for this call, which returns once the whole flow has ended. The
// result holds the tokens and the handle through which the browser page later learns of success.
Result<SignIn> sign_in(CloudProvider provider, const AccountContext& context) {
  net::CurlHttpClient http;
  return run_authorization_flow(oauth_config_for(provider), http, context.browser);
}

// Works with the token just received, before anything is stored, because the account id under
// which to store it is not known until this call answers.
Result<AccountIdentity> fetch_identity(CloudProvider provider, const std::string& token) {
  if (provider == CloudProvider::kDropbox) {
    spdlog::debug("[Dropbox] Fetching user info from Dropbox API...");
    ASSIGN_OR_RETURN(auto info, dropbox_get_current_account(new_dropbox_client(
                                    provider_http_client(), dropbox_endpoints(), token)));
    return AccountIdentity{std::move(info.account_id), std::move(info.name.display_name),
                           std::move(info.email)};
  }
  spdlog::debug("[OneDrive] Fetching user info from Graph API...");
  ASSIGN_OR_RETURN(auto me,
                   get_me(new_graph_client(provider_http_client(), graph_base_url(), token)));
  // OneDrive's user principal name takes the place of the email.
  return AccountIdentity{std::move(me.id), std::move(me.display_name),
                         std::move(me.user_principal_name)};
}

Status store_blob(const std::string& account_id, const credentials::CredentialBlob& blob) {
  return credentials::store_tokens(account_id, blob.access_token, blob.refresh_token,
                                   blob.expires_at);
}

void announce(const AccountContext& context, std::string_view event, const Json& payload) {
  // The command's answer carries the same news; a page that missed the event loses nothing.
  context.events.emit(event, payload);
}

}  // namespace

Result<models::Source> connect_cloud_account(CloudProvider provider, const AccountContext& context) {
  const std::string_view p = log_prefix(provider);
  spdlog::info("{}Starting OAuth flow...", p);
  ASSIGN_OR_RETURN(auto signed_in, sign_in(provider, context));
  // Points into signed_in, which therefore has to stay in place until the tokens are stored.
  const credentials::CredentialBlob* blob = &signed_in.tokens;
  spdlog::info("{}OAuth flow completed successfully", p);
  ASSIGN_OR_RETURN(auto identity, fetch_identity(provider, blob->access_token));
  spdlog::info("{}User info received: {}", p, identity.display_name);

  // The account id decides between three outcomes: no source yet means a new one, a connected
  // source is refused, and a disconnected one is brought back under its old id.
  ASSIGN_OR_RETURN(std::optional<models::Source> existing,
                   persistence::find_source_by_account(context.db, identity.account_id));
  if (!existing) {
    spdlog::debug("{}Storing tokens in keyring...", p);
    // Tokens go first, so that a failure here leaves no source in the database without
    // credentials.
    RETURN_IF_ERROR(store_blob(identity.account_id, *blob));
    spdlog::info("{}Tokens stored successfully", p);
    spdlog::debug("{}Inserting source into database...", p);
    ASSIGN_OR_RETURN(models::Source source,
                     persistence::insert_cloud_source(context.db, identity.display_name, provider,
                                                      identity.account_id, identity.email));
    spdlog::info("{}Inserted with id: {}", p, source.id);
    signed_in.browser.succeeded();
    spdlog::debug("{}Emitting source-added event", p);
    announce(context, models::kSourceAddedEvent, Json(source));
    spdlog::info("{}Connection complete, returning source: {} (id={})", p, source.name, source.id);
    return source;
  }
  // Refused before the tokens are stored, so the credentials of the connected source stay as they
  // were.
  if (existing->sync_status != models::SyncStatus::kDisconnected) {
    spdlog::warn("{}Account already connected, rejecting duplicate", p);
    return std::unexpected(cloud_failure::account_already_connected());
  }
  spdlog::info("{}Reactivating disconnected source id={}", p, existing->id);
  RETURN_IF_ERROR(store_blob(identity.account_id, *blob));
  spdlog::info("{}Tokens stored successfully", p);
  RETURN_IF_ERROR(persistence::set_sync_status(context.db, existing->id, models::SyncStatus::kIdle));
  // Read again after the status change, because `existing` still says disconnected and both the
  // event and the answer should carry the new state.
  ASSIGN_OR_RETURN(std::optional<models::Source> source,
                   persistence::get_source(context.db, existing->id));
  if (!source) return fail(ErrorCode::kNotFound, "Source not found after reactivation");
  signed_in.browser.succeeded();
  announce(context, models::kSourceAddedEvent, Json(*source));
  spdlog::info("{}Reconnection complete, returning source: {} (id={})", p, source->name, source->id);
  return std::move(*source);
}

Status reauthenticate_source(int64_t source_id, const AccountContext& context) {
  ASSIGN_OR_RETURN(std::optional<models::Source> source,
                   persistence::get_source(context.db, source_id));
  if (!source) return fail(ErrorCode::kNotFound, persistence::kSourceNotFound);
  // Null for a source that is not a cloud account. The pointer refers into `source`, so that must
  // outlive its use.
  const models::CloudDetails* cloud = source->cloud();
  if (cloud == nullptr) return fail(ErrorCode::kInvalidArgument, "Not a cloud source");
  const std::string expected = cloud->account_id;

  ASSIGN_OR_RETURN(auto signed_in, sign_in(cloud->provider, context));
  const credentials::CredentialBlob* blob = &signed_in.tokens;
  ASSIGN_OR_RETURN(auto identity, fetch_identity(cloud->provider, blob->access_token));
  // Someone may pick another account in the browser. Checking before the store keeps that
  // account's tokens from replacing the ones saved under the expected id.
  if (identity.account_id != expected) {
    return std::unexpected(cloud_failure::account_mismatch(expected, identity.account_id));
  }
  RETURN_IF_ERROR(store_blob(expected, *blob));
  RETURN_IF_ERROR(persistence::set_sync_status(context.db, source_id, models::SyncStatus::kIdle));
  signed_in.browser.succeeded();
  // Carries just the source id, unlike the added event, which holds the whole source.
  announce(context, models::kSourceReauthenticatedEvent, Json(models::SourceReauthenticated{source_id}));
  return {};
}

Status save_cloud_app_id(CloudProvider provider, std::string_view id,
                         const persistence::Database& db) {
  const std::string trimmed(trim_unicode_space(id));
  // Client ids are GUIDs and app keys fifteen characters; a page of text is a paste gone wrong.
  constexpr size_t kLongestAppId = 256;
  // size() counts bytes, not characters: 256 bytes pass and 257 are refused. An id of nothing but
  // spaces is empty after trimming and is refused too.
  if (trimmed.empty() || trimmed.size() > kLongestAppId || !is_valid_utf8(trimmed)) {
    return fail(ErrorCode::kInvalidArgument, "Enter the {} of your app registration",
                provider == CloudProvider::kDropbox ? "app key" : "application (client) ID");
  }
  // The database comes first; if the write fails, the running program keeps the id it was using.
  RETURN_IF_ERROR(persistence::write_cloud_app_id(db, provider, trimmed));
  use_saved_app_id(provider, trimmed);
  return {};
}

// Brings saved ids into use for sign-in. A provider with none saved is left untouched, and the
// first read that fails ends the loop with its error.
Status load_saved_app_ids(const persistence::Database& db) {
  for (CloudProvider provider : {CloudProvider::kOneDrive, CloudProvider::kDropbox}) {
    ASSIGN_OR_RETURN(std::optional<std::string> id, persistence::read_cloud_app_id(db, provider));
    if (id) use_saved_app_id(provider, std::move(*id));
  }
  return {};
}

// Best effort: nothing is returned, and failures to revoke are just logged. It reads the tokens
// from the credential store, so it has to run before they are deleted there. Providers other than
// Dropbox are left alone.
void revoke_account_grant(const models::CloudDetails& account) {
  if (account.provider != CloudProvider::kDropbox) return;
  auto tokens = credentials::retrieve_tokens(account.account_id);
  if (!tokens) return;
  // Uses the stored access token as it is, without the renewal that dropbox_client_for would do.
  const DropboxClient client =
      new_dropbox_client(provider_http_client(), dropbox_endpoints(), tokens->access_token);
  auto response = client.send(client.rpc_request("/auth/token/revoke", nullptr));
  // Holds either a transport error or the error made from a status outside 200 to 299; it stays
  // empty when the revocation went through.
  std::optional<Error> failure;
  if (!response) {
    failure = response.error();
  } else if (response->status < 200 || response->status > 299) {
    failure = check_dropbox_response(*response);
  }
  if (failure) spdlog::warn("Warning: Failed to revoke Dropbox token: {}", failure->message());
}

}  // namespace kendrivel::cloud
