// One catalogued file copied or moved into a cloud folder, and one cloud file brought to a local
// folder, run while the caller holds the file-operation lock.
// A local file is uploaded; a file of another cloud account travels through a private temporary
// download. A name clash is settled before anything is written, and the provider only ever
// receives whole files: a replaced item keeps its old content until the new one is complete, a
// name that appeared since the probe fails the upload rather than being overwritten, and a move
// removes its source only once the copy is confirmed. The catalogue follows each file at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/destination.h"
#include "models/replies.h"
#include "operations/plan.h"
#include "operations/progress.h"
#include "operations/transfer_outcomes.h"
#include "persistence/files.h"
#include "persistence/store.h"
#include "platform/file_system.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::operations {

// One catalogued file of a local or cloud source copied or moved into the cloud folder; an
// unanswered clash is appended to `conflicts`.
Result<FileTransferOutcome> transfer_file_into_cloud(OperationKind action,
                                                     const persistence::FileRecord& file,
                                                     const models::Destination::Cloud& destination,
                                                     const ConflictResolutions& resolutions,
                                                     std::vector<models::FileConflict>& conflicts,
                                                     const persistence::Database& db);

// Downloads a catalogued cloud file to `target` (which must stay as it is unless `existing` is
// kReplace); a move then deletes the cloud item and its row. A removal that fails after the
// download arrived keeps the download and answers its text as `source_kept`.
Result<FileTransferOutcome> bring_cloud_file_to_disk(OperationKind action,
                                                     const persistence::FileRecord& file,
                                                     const std::filesystem::path& target,
                                                     platform::Existing existing,
                                                     const persistence::Database& db);

}  // namespace kendrivel::operations
