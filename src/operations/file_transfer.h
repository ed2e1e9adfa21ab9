// Copying and moving catalogued files to a destination: the entry points of a file transfer.
// Each route runs under the file-operation lock and announces the counts of the sources it
// touched. A network folder as destination, or files of a network source, take the network route
// (network_file_transfer); otherwise a local folder takes the local route (local_file_transfer)
// and a cloud folder the cloud route (cloud_file_transfer).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "models/destination.h"
#include "models/replies.h"
#include "network/registry.h"
#include "operations/lock.h"
#include "operations/plan.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::operations {

struct FileTransfer {
  std::vector<int64_t> file_ids;
  models::Destination destination;
  std::optional<ConflictResolutions> resolutions = std::nullopt;
  // A move out of the files' local source runs only once the user has confirmed it.
  bool cross_source_confirmed = false;
  // The network connectors; without them the network route answers an error.
  const network::ConnectorRegistry* registry = nullptr;
};

Result<models::OperationResult> move_files(const FileTransfer& transfer, EventSink& events,
                                           const persistence::Database& db,
                                           const LockManager& lock);

// The confirmation of a move out of a source is never asked for a copy.
Result<models::OperationResult> copy_files(const FileTransfer& transfer, EventSink& events,
                                           const persistence::Database& db,
                                           const LockManager& lock);

}  // namespace kendrivel::operations
