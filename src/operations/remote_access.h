// The planner's one view of network and cloud sources over the network connectors and the cloud
// clients: what it probes at a landing place.
#pragma once

#include "network/registry.h"
#include "operations/remote_files.h"
#include "persistence/store.h"
#include "store/registry.h"

namespace kendrivel::operations {

using store::kNoNetworkAccess;

class ConnectedRemoteFiles final : public RemoteFiles {
 public:
  // Without connectors every network request fails with kNoNetworkAccess.
  ConnectedRemoteFiles(const persistence::Database& db, const network::ConnectorRegistry* registry)
      : db_(db), registry_(registry) {}

  Result<std::shared_ptr<const NetworkSource>> resolve_network_source(
      uint64_t source_id) const override;
  Result<std::optional<RemoteEntry>> probe_cloud_item(
      const std::string& account_id, const std::string& folder_ref, const std::string& name,
      models::CloudProvider provider) const override;

 private:
  const persistence::Database& db_;
  const network::ConnectorRegistry* registry_;
};

}  // namespace kendrivel::operations
