// Connecting a OneDrive or Dropbox account as a cloud source, and signing an existing cloud
// source in again: the browser sign-in, the provider's answer to who signed in, the tokens into
// the credential store and the source into the catalogue, announced to the interface.
#pragma once

#include <cstdint>
#include <string_view>

#include "cloud/oauth.h"
#include "models/source.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::cloud {

struct AccountContext {
  const persistence::Database& db;
  EventSink& events;
  BrowserLauncher browser = default_browser();
};

// The new source, or the disconnected source of the same account brought back; "source-added"
// is sent before it returns, and the browser's page says success only once the source is saved. An account that is already a source is refused ("Account already
// connected") and nothing is stored.
Result<models::Source> connect_cloud_account(models::CloudProvider provider,
                                             const AccountContext& context);

// Renews the tokens of a cloud source with a new sign-in of the same account; another account
// is refused ("Account mismatch: expected …, got …") and nothing is stored. Sends
// "source-reauthenticated".
Status reauthenticate_source(int64_t source_id, const AccountContext& context);

// The user's own client id (OneDrive) or app key (Dropbox), trimmed, kept in the settings and
// used by every later sign-in and token renewal where no environment variable gives one. An
// empty or too long id is refused ("Enter the … of your app registration") and nothing stored.
Status save_cloud_app_id(models::CloudProvider provider, std::string_view id,
                         const persistence::Database& db);

// Ends the account's grant at its provider, where the provider has such a call (Dropbox revokes
// the token; OneDrive has none). Best effort for a source being removed: a failure is logged.
void revoke_account_grant(const models::CloudDetails& account);

// Hands the ids saved in the settings to the sign-ins of this process; run once at start-up.
Status load_saved_app_ids(const persistence::Database& db);

}  // namespace kendrivel::cloud
