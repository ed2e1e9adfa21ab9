// The rename and create commands: one file or folder renamed in its folder, batches of renames
// and their undo, and new local folders; each changes the disk first and the catalogue after,
// under the file-operation lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/replies.h"
#include "operations/batch_rename.h"
#include "operations/lock.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::commands {

// Fails when the row, the source's kind or the catalogue update fails; every other outcome is
// a variant of the result.
Result<models::RenameResult> rename_file(int64_t file_id, const std::string& new_name,
                                         const persistence::Database& db,
                                         const operations::LockManager& lock);

Result<models::RenameResult> rename_folder(const std::string& folder_path,
                                           const std::string& new_name,
                                           const std::optional<std::string>& cloud_folder_id,
                                           int64_t source_id, const persistence::Database& db,
                                           const operations::LockManager& lock);

models::CreateFolderResult create_folder(const std::string& parent_path,
                                         const std::string& folder_name,
                                         const persistence::Database& db,
                                         const operations::LockManager& lock);

models::BatchRenameResult batch_rename(const std::vector<operations::RenameInstruction>& renames,
                                       EventSink& events, const persistence::Database& db,
                                       const operations::LockManager& lock);

Result<models::BatchRenameResult> undo_batch_rename(const std::string& undo_id, EventSink& events,
                                                    const persistence::Database& db,
                                                    const operations::LockManager& lock);

}  // namespace kendrivel::commands
