// Copying and moving catalogued files to a destination: the one engine of file transfers. A batch
// runs under the file-operation lock and announces the counts of the sources it touched. Its
// clashes are planned once for the whole batch; then each file takes its own way (network files,
// local folders, cloud folders), and a file that fails is reported without stopping the others.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "models/destination.h"
#include "models/replies.h"
#include "operations/lock.h"
#include "operations/plan.h"
#include "persistence/store.h"
#include "store/registry.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::operations {

struct FileTransfer {
  std::vector<int64_t> file_ids;
  models::Destination destination;
  std::optional<ConflictResolutions> resolutions = std::nullopt;
  // A move that takes any file out of its source runs only once the user has confirmed it.
  bool cross_source_confirmed = false;
};

Result<models::OperationResult> move_files(const FileTransfer& transfer, EventSink& events,
                                           const persistence::Database& db,
                                           const store::StoreRegistry& stores,
                                           const LockManager& lock);

// The confirmation of a move out of a source is never asked for a copy.
Result<models::OperationResult> copy_files(const FileTransfer& transfer, EventSink& events,
                                           const persistence::Database& db,
                                           const store::StoreRegistry& stores,
                                           const LockManager& lock);

}  // namespace kendrivel::operations
