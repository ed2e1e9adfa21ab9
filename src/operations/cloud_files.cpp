/*
 * Thin adapters that turn what the cloud, store and persistence layers answer into the shapes the
 * operations work with, so that callers need not handle an absent source or provider metadata
 * themselves.
 */
#include "operations/cloud_files.h"

#include <utility>

#include <fmt/format.h>

#include "cloud/cloud_probes.h"
#include "store/cloud_store.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

using models::CloudProvider;

std::string cloud_folder_ref(const models::Destination::Cloud& cloud) {
  return store::cloud_reference(cloud.provider, {cloud.folder_path, cloud.folder_id});
}

Result<persistence::CloudSourceInfo> cloud_source_of(const persistence::Database& db,
                                                     int64_t source_id) {
  ASSIGN_OR_RETURN(auto info, persistence::get_cloud_source_info(db, source_id));
  // A failed database read has already returned above; this covers a read that worked but found no
  // cloud account for the source.
  if (!info) return fail(ErrorCode::kNotFound, "Cloud source not found");
  return std::move(*info);
}

Result<std::optional<RemoteEntry>> probe_cloud_entry(const std::string& account_id,
                                                     const std::string& folder_ref,
                                                     const std::string& name,
                                                     CloudProvider provider) {
  ASSIGN_OR_RETURN(auto meta, cloud::probe_cloud_item(account_id, folder_ref, name, provider));
  // Nothing at the name is a normal answer, kept apart from a probe that failed.
  if (!meta) return std::nullopt;
  return RemoteEntry{meta->is_folder, meta->size, meta->modified};
}

}  // namespace kendrivel::operations
