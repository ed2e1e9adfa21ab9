// Entries named in place: one file or folder renamed in its folder, batches of renames and
// their undo, and new local folders. Each holds the file-operation lock and changes the disk
// first and the catalogue after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/replies.h"
#include "network/registry.h"
#include "operations/batch_rename.h"
#include "operations/lock.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::operations {

// Fails when the row, the source's kind or the catalogue update fails; every other outcome is
// a variant of the result.
// Files and folders of network sources are renamed on their servers when the connectors are
// given, and otherwise fail as not available yet.
Result<models::RenameResult> rename_file(int64_t file_id, const std::string& new_name,
                                         const persistence::Database& db, const LockManager& lock,
                                         const network::ConnectorRegistry* registry = nullptr);

Result<models::RenameResult> rename_folder(const std::string& folder_path,
                                           const std::string& new_name,
                                           const std::optional<std::string>& cloud_folder_id,
                                           int64_t source_id, const persistence::Database& db,
                                           const LockManager& lock,
                                           const network::ConnectorRegistry* registry = nullptr);

models::CreateFolderResult create_folder(const std::string& parent_path,
                                         const std::string& folder_name,
                                         const persistence::Database& db, const LockManager& lock);

// `apply_renames` and `undo_batch_rename` under the lock, on every kind of source: network files
// through the connectors (without them those fail), cloud files through their accounts.
models::BatchRenameResult rename_batch(const std::vector<RenameInstruction>& renames,
                                       EventSink& events, const persistence::Database& db,
                                       const LockManager& lock,
                                       const network::ConnectorRegistry* registry = nullptr);
Result<models::BatchRenameResult> undo_rename_batch(
    const std::string& undo_id, EventSink& events, const persistence::Database& db,
    const LockManager& lock, const network::ConnectorRegistry* registry = nullptr);

}  // namespace kendrivel::operations
