// The move and copy commands of catalogued files into a local folder, the cross-source check the
// interface asks before a move, the two placeholders of the conflict dialogue, and the copy of
// outside files and folders into a local folder. Each holds the file-operation lock, reports
// its progress card and announces the counts of the sources it touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/destination.h"
#include "models/replies.h"
#include "operations/lock.h"
#include "operations/plan.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::commands {

struct LocalTransfer {
  std::vector<int64_t> file_ids;
  std::string destination_path;
  std::optional<operations::ConflictResolutions> resolutions;
};

Result<models::OperationResult> move_files(const LocalTransfer& transfer,
                                           std::optional<bool> cross_source_confirmed,
                                           EventSink& events, const persistence::Database& db,
                                           const operations::LockManager& lock);

Result<models::OperationResult> copy_files(const LocalTransfer& transfer, EventSink& events,
                                           const persistence::Database& db,
                                           const operations::LockManager& lock);

// The same transfers to a `Destination`: a local folder runs them as above; network and cloud
// destinations are not built yet and answer an error without touching anything.
Result<models::OperationResult> move_files_to(
    const std::vector<int64_t>& file_ids, const models::Destination& destination,
    std::optional<operations::ConflictResolutions> resolutions,
    std::optional<bool> cross_source_confirmed, EventSink& events,
    const persistence::Database& db, const operations::LockManager& lock);

Result<models::OperationResult> copy_files_to(
    const std::vector<int64_t>& file_ids, const models::Destination& destination,
    std::optional<operations::ConflictResolutions> resolutions, EventSink& events,
    const persistence::Database& db, const operations::LockManager& lock);

Result<models::CrossSourceInfo> check_cross_source(const std::vector<int64_t>& file_ids,
                                                   const std::string& destination_path,
                                                   const persistence::Database& db);

// Conflicts are answered by calling the command again, and running operations cannot be
// cancelled: both only log their call.
models::OperationResult resolve_conflicts(const std::string& operation_id, size_t resolutions);
void cancel_operation(const std::string& operation_id);

models::OperationResult copy_external_files(const std::vector<std::string>& source_paths,
                                            const std::string& destination_path,
                                            EventSink& events, const persistence::Database& db,
                                            const operations::LockManager& lock);

}  // namespace kendrivel::commands
