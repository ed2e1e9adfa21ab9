// Catalogued files copied or moved into a cloud folder (the cloud route of a file transfer), and
// one cloud file brought to a local folder, run while the caller holds the file-operation lock.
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
#include "persistence/files.h"
#include "persistence/store.h"
#include "platform/file_system.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::operations {

Result<models::OperationResult> transfer_files_into_cloud(
    OperationKind action, const std::vector<int64_t>& file_ids,
    const models::Destination::Cloud& destination, const ConflictResolutions& resolutions,
    EventSink& events, const persistence::Database& db);

// Downloads a catalogued cloud file to `target` (which must stay as it is unless `existing` is
// kReplace); a move then deletes the cloud item and its row. Answers the text of a removal that
// failed after the download arrived (the download stays), or nothing.
Result<std::optional<std::string>> bring_cloud_file_to_disk(OperationKind action,
                                                            const persistence::FileRecord& file,
                                                            const std::filesystem::path& target,
                                                            platform::Existing existing,
                                                            const persistence::Database& db);

}  // namespace kendrivel::operations
