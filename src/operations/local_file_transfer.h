// Catalogued files copied or moved into a local folder: the local route of a file transfer, run
// while the caller holds the file-operation lock. A batch's clashes are planned before anything
// is written; a move renames where it can and otherwise copies, and removes the source only once
// the copy is complete; the catalogue follows each file at once. Also the cross-source check the
// interface asks before a move to a local folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/replies.h"
#include "operations/plan.h"
#include "operations/progress.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::operations {

// A move out of the first file's local source is refused unless `cross_source_confirmed`.
// Fails when a file's row or source cannot be read.
Result<models::OperationResult> transfer_files_into_folder(
    OperationKind action, const std::vector<int64_t>& file_ids, const std::string& folder,
    const ConflictResolutions& resolutions, bool cross_source_confirmed, EventSink& events,
    const persistence::Database& db);

Result<models::CrossSourceInfo> check_cross_source(const std::vector<int64_t>& file_ids,
                                                   const std::string& destination_path,
                                                   const persistence::Database& db);

}  // namespace kendrivel::operations
