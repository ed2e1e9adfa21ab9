#include "operations/remote_access.h"

#include "operations/cloud_files.h"
#include "operations/network_ops.h"

namespace kendrivel::operations {

Result<std::shared_ptr<const NetworkSource>> ConnectedRemoteFiles::resolve_network_source(
    uint64_t source_id) const {
  if (registry_ == nullptr) return fail(ErrorCode::kUnavailable, "{}", kNoNetworkAccess);
  auto resolved = resolve_network_files(db_, *registry_, source_id);
  if (!resolved) return std::unexpected(resolved.error());
  return std::shared_ptr<const NetworkSource>(std::move(*resolved));
}

Result<std::optional<RemoteEntry>> ConnectedRemoteFiles::probe_cloud_item(
    const std::string& account_id, const std::string& folder_ref, const std::string& name,
    models::CloudProvider provider) const {
  return probe_cloud_entry(account_id, folder_ref, name, provider);
}

}  // namespace kendrivel::operations
