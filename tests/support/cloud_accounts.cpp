/*
 * Sets up two fake cloud services with matching credentials and catalogue rows, for tests that run
 * in process. The fakes accept the same token that is stored for each account, and the destructor
 * deletes the stored credentials.
 */
#include "support/cloud_accounts.h"

#include <gtest/gtest.h>

#include "credentials/credential_store.h"
#include "util/clock.h"

namespace kendrivel::testing {

CloudAccounts::CloudAccounts(const TestCatalogue& catalogue) {
  graph.accept_token(kToken);
  dropbox.accept_token(kToken);
  for (const char* account : {"od-acct", "db-acct"}) {
    EXPECT_TRUE(credentials::store_tokens(account, kToken, "refresh", unix_now() + 3600));
  }
  onedrive_source = catalogue.add_remote_source("cloud", "OneDrive", "od-acct");
  // Written out here because add_remote_source gives each "cloud" source the provider onedrive.
  catalogue.exec(
      "INSERT INTO sources (type, name, path, provider, account_id, created_at) "
      "VALUES ('cloud', 'Dropbox', '/', 'dropbox', 'db-acct', 0)");
  dropbox_source = *catalogue.scalar("SELECT max(id) FROM sources");
  docs_id = graph.add_folder("/", "Docs");
}

CloudAccounts::~CloudAccounts() {
  credentials::delete_credential("od-acct");
  credentials::delete_credential("db-acct");
}

models::Destination CloudAccounts::onedrive_docs() const {
  return {
      models::Destination::Cloud{"od-acct", docs_id, "/Docs", models::CloudProvider::kOneDrive}};
}

}  // namespace kendrivel::testing
