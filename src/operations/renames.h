// Entries named in place: one file or folder renamed in its folder, batches of renames and
// their undo, and new local folders. Each holds the file-operation lock, changes the entry in
// its store first (the local disk, a cloud account, a network server: one way for all of them)
// and the catalogue after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/replies.h"
#include "operations/batch_rename.h"
#include "operations/lock.h"
#include "persistence/store.h"
#include "store/registry.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::operations {

// Fails when the row, the folder's source or the catalogue update fails; every other outcome
// is a variant of the result: a taken name is a conflict. Without the network connectors in
// `stores` the files and folders of network sources fail as not reachable.
Result<models::RenameResult> rename_file(int64_t file_id, const std::string& new_name,
                                         const persistence::Database& db,
                                         const store::StoreRegistry& stores,
                                         const LockManager& lock);

Result<models::RenameResult> rename_folder(const std::string& folder_path,
                                           const std::string& new_name,
                                           const std::optional<std::string>& cloud_folder_id,
                                           int64_t source_id, const persistence::Database& db,
                                           const store::StoreRegistry& stores,
                                           const LockManager& lock);

// A new folder in its parent's store, recorded in the catalogue: a local folder by its parent's
// path on disk (recorded in the local source that holds it, if any), a cloud account's by its
// parent's reference and path (announced with "cloud-files-changed"), a network source's by its
// parent's path. A taken name answers already_exists. The cloud form fails only when the source
// is no cloud account or cannot be read.
models::CreateFolderResult create_folder(const std::string& parent_path,
                                         const std::string& folder_name,
                                         const persistence::Database& db, const LockManager& lock);
Result<models::CreateCloudFolderResult> create_cloud_folder(
    int64_t source_id, const std::string& parent_folder_id, const std::string& parent_path,
    const std::string& folder_name, EventSink& events, const persistence::Database& db,
    const LockManager& lock);
models::CreateFolderResult create_network_folder(int64_t source_id, std::string_view parent_path,
                                                 std::string_view folder_name,
                                                 const persistence::Database& db,
                                                 const store::StoreRegistry& stores,
                                                 const LockManager& lock);

// `apply_renames` and `undo_batch_rename` under the lock, each file in its store (network files
// fail without the network connectors).
models::BatchRenameResult rename_batch(const std::vector<RenameInstruction>& renames,
                                       EventSink& events, const persistence::Database& db,
                                       const store::StoreRegistry& stores, const LockManager& lock);
Result<models::BatchRenameResult> undo_rename_batch(const std::string& undo_id, EventSink& events,
                                                    const persistence::Database& db,
                                                    const store::StoreRegistry& stores,
                                                    const LockManager& lock);

}  // namespace kendrivel::operations
