// One catalogued file copied or moved into a local folder, run while the caller holds the
// file-operation lock: a move renames where it can and otherwise copies, and removes the source
// only once the copy is complete; the catalogue follows at once. Also the cross-source check the
// interface asks before a move to a local folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "models/replies.h"
#include "operations/plan.h"
#include "operations/progress.h"
#include "operations/transfer_outcomes.h"
#include "persistence/files.h"
#include "persistence/store.h"
#include "store/registry.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::operations {

// One catalogued file copied or moved into the local folder: on this disk (`on_this_disk`) by
// a rename or a copy, from any other store through a download; an unanswered clash is appended
// to `conflicts`.
Result<FileTransferOutcome> transfer_file_into_folder(OperationKind action,
                                                      const persistence::FileRecord& file,
                                                      bool on_this_disk,
                                                      const std::filesystem::path& folder,
                                                      const ConflictResolutions& resolutions,
                                                      std::vector<models::FileConflict>& conflicts,
                                                      const store::StoreRegistry& stores,
                                                      const persistence::Database& db);

// True when a move of a file of the local source into the folder leaves the source's root (a
// root that cannot be read is not checked).
bool move_leaves_local_source(const persistence::Database& db, int64_t source_id,
                              const std::string& folder);

Result<models::CrossSourceInfo> check_cross_source(const std::vector<int64_t>& file_ids,
                                                   const std::string& destination_path,
                                                   const persistence::Database& db);

}  // namespace kendrivel::operations
