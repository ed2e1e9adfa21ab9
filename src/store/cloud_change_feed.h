// A OneDrive or Dropbox account's change feed: Graph delta pages (items named by id under their
// parents) or Dropbox list_folder pages, with the account's access token, renewed once it has
// expired and once more when the service refuses it during a run.
#pragma once

#include <memory>
#include <string>

#include "cloud/cloud_error.h"
#include "credentials/credential_store.h"
#include "models/source.h"
#include "net/http_client.h"
#include "store/change_feed.h"

namespace kendrivel::store {

class CloudChangeFeed final : public ChangeFeed {
 public:
  // `name` names the source in log lines; without `http` the providers' own client is used.
  CloudChangeFeed(models::CloudProvider provider, std::string account_id, std::string name,
                  std::shared_ptr<net::HttpClient> http = {});

  FeedTraits traits() const override;
  FeedResult<void> open() override;
  Status check_cursor(const std::string& cursor) const override;
  FeedResult<ChangePage> next(const std::optional<std::string>& cursor) override;

 private:
  Result<ChangePage> fetch(const std::optional<std::string>& cursor) const;
  // The renewed access token, stored first; a refused renewal asks for the user's sign-in.
  FeedResult<void> renew(const credentials::CredentialBlob& stored);
  FeedError feed_error(const Error& error) const;

  models::CloudProvider provider_;
  std::string account_id_;
  std::string name_;
  std::shared_ptr<net::HttpClient> http_;
  std::string access_token_;
  // A refused token is renewed once between two pages that came.
  bool renewed_since_page_ = false;
};

}  // namespace kendrivel::store
