#include "operations/remote_access.h"

#include "cloud/cloud_items.h"
#include "operations/cloud_files.h"
#include "operations/network_files.h"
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

NetworkRename ConnectedRemoteFiles::rename_network_file(const persistence::FileRecord& file,
                                                        const std::string& new_name) const {
  if (registry_ == nullptr) return {NetworkRename::Outcome::kFailed, kNoNetworkAccess};
  auto renamed = rename_verified(db_, *registry_, file, new_name);
  if (!renamed) return {NetworkRename::Outcome::kFailed, renamed.error().message()};
  return {renamed->kind == NetworkRenameOutcome::Kind::kDestinationExists
              ? NetworkRename::Outcome::kAlreadyExists
              : NetworkRename::Outcome::kRenamed,
          renamed->path};
}

Status ConnectedRemoteFiles::rename_cloud_item(const std::string& account_id,
                                               const std::string& reference,
                                               const std::string& new_name,
                                               models::CloudProvider provider) const {
  return cloud::rename_cloud_item(provider, account_id, reference, new_name);
}

}  // namespace kendrivel::operations
