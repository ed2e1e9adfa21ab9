// Copying and moving one folder, with everything below it, to a destination: the entry points
// of a folder transfer. Each runs under the file-operation lock and announces the counts of the
// sources it touched. A folder of a network source, or a network destination, takes the network
// route (network_folders); a local folder of a local source into a local folder takes the local
// route (local_folder_transfer). Folders of cloud sources and cloud destinations are not built
// yet and answer an error without touching anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/destination.h"
#include "models/replies.h"
#include "network/registry.h"
#include "operations/lock.h"
#include "operations/plan.h"
#include "persistence/store.h"
#include "util/event_sink.h"

namespace kendrivel::operations {

struct FolderTransfer {
  std::string folder_path;
  int64_t source_id = 0;
  models::Destination destination;
  bool is_cloud = false;
  std::optional<std::string> cloud_folder_id;
  std::optional<ConflictResolutions> resolutions;
  // The network connectors; without them network routes answer an error.
  const network::ConnectorRegistry* registry = nullptr;
};

models::OperationResult copy_folder_to(const FolderTransfer& transfer, EventSink& events,
                                       const persistence::Database& db, const LockManager& lock);

// Refuses the root folder of a source.
models::OperationResult move_folder_to(const FolderTransfer& transfer, EventSink& events,
                                       const persistence::Database& db, const LockManager& lock);

}  // namespace kendrivel::operations
