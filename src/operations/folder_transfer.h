// Copying and moving one folder, with everything below it, to a destination: the entry points
// of a folder transfer. Each runs under the file-operation lock and announces the counts of the
// sources it touched. A folder of a network source, or a network destination, takes the network
// route (network_folders); a local folder of a local source into a local folder takes the local
// route (local_folder_transfer). A local folder is uploaded into a cloud folder, a cloud folder
// downloaded into a local one; inside one cloud account the provider copies or moves the folder,
// between two accounts the source listing is walked and each file staged and put on its own.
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
#include "util/result.h"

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

// Fails (no reply) when a cloud folder's id or source is missing, or when a cloud tree cannot be
// counted or a name at the destination cannot be looked up; every other failure is an error reply.
Result<models::OperationResult> copy_folder_to(const FolderTransfer& transfer, EventSink& events,
                                               const persistence::Database& db,
                                               const LockManager& lock);

// Refuses the root folder of a source. The source is removed only once everything has arrived;
// when it cannot be removed the reply is a partial success.
Result<models::OperationResult> move_folder_to(const FolderTransfer& transfer, EventSink& events,
                                               const persistence::Database& db,
                                               const LockManager& lock);

}  // namespace kendrivel::operations
