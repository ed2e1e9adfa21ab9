// A WebDAV share's or S3 prefix's change feed: the connector's full listing, page by page.
// Temporary upload names that uploads cut short left behind, which the listing finds but never
// reports, are removed once the listing has been written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "network/connector.h"
#include "store/change_feed.h"

namespace kendrivel::store {

class NetworkChangeFeed final : public ChangeFeed {
 public:
  // `settings` carry the run's cancellation; `name` names the source in log lines.
  NetworkChangeFeed(std::shared_ptr<const network::NetworkConnector> connector,
                    network::ConnectorSettings settings, std::string name);

  FeedTraits traits() const override;
  FeedResult<ChangePage> next(const std::optional<std::string>& cursor) override;
  void listing_complete(bool reconciled) override;

 private:
  std::shared_ptr<const network::NetworkConnector> connector_;
  network::ConnectorSettings settings_;
  std::string name_;
  std::vector<std::string> leftovers_;
};

}  // namespace kendrivel::store
