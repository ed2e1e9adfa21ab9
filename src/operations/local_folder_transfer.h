// One folder, with everything below it, copied or moved into a local folder: the local route of
// a folder transfer, run while the caller holds the file-operation lock. A clash with a folder
// of the same name is settled by the user's answer (merge, keep both, skip) or answered with a
// conflicts reply; a move renames where it can, else copies and removes the source only once the
// copy is complete on disk; the catalogue follows the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "models/interface_enums.h"
#include "models/replies.h"
#include "operations/plan.h"
#include "persistence/store.h"

namespace kendrivel::operations {

// Where a folder copied or moved to `target` goes, by the user's answer for it.
struct LocalFolderTarget {
  struct New {
    std::filesystem::path path;
  };
  struct Merge {
    std::filesystem::path path;
  };
  struct Skip {};
  struct Conflict {};
  std::variant<New, Merge, Skip, Conflict> value;
};
LocalFolderTarget plan_local_folder_target(const std::filesystem::path& target,
                                           std::optional<models::ConflictResolution> resolution);

// `resolutions` present but without an answer for the folder gives the conflicts reply, absent
// gives the error reply. A folder is never copied or moved into itself.
models::OperationResult copy_folder_into_folder(
    const std::string& folder_path, const std::string& destination_folder,
    const std::optional<ConflictResolutions>& resolutions, const persistence::Database& db);

// When the folder arrived but its source could not be removed, the reply is a partial success.
models::OperationResult move_folder_into_folder(
    const std::string& folder_path, const std::string& destination_folder,
    const std::optional<ConflictResolutions>& resolutions, const persistence::Database& db);

}  // namespace kendrivel::operations
