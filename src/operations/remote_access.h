// The planner's one view of network and cloud sources over the store registry and the cloud
// clients: what it probes at a landing place.
#pragma once

#include "operations/remote_files.h"
#include "store/registry.h"

namespace kendrivel::operations {

class ConnectedRemoteFiles final : public RemoteFiles {
 public:
  // A registry made without connectors fails every network request with kNoNetworkAccess.
  explicit ConnectedRemoteFiles(const store::StoreRegistry& stores) : stores_(stores) {}

  Result<std::shared_ptr<const NetworkSource>> resolve_network_source(
      uint64_t source_id) const override;
  Result<std::optional<RemoteEntry>> probe_cloud_item(
      const std::string& account_id, const std::string& folder_ref, const std::string& name,
      models::CloudProvider provider) const override;

 private:
  const store::StoreRegistry& stores_;
};

}  // namespace kendrivel::operations
