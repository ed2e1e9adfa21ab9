// Copying and moving one folder, with everything below it, into a local folder: a clash with a
// folder of the same name is settled by the user's answer (merge, keep both, skip) or answered
// with a conflicts reply, and the catalogue follows the folder. Folders of cloud and network
// sources, and cloud or network destinations, answer that they are not available yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/destination.h"
#include "models/replies.h"
#include "operations/lock.h"
#include "operations/plan.h"
#include "persistence/store.h"
#include "util/event_sink.h"

namespace kendrivel::commands {

struct FolderTransfer {
  std::string folder_path;
  int64_t source_id = 0;
  models::Destination destination;
  bool is_cloud = false;
  std::optional<std::string> cloud_folder_id;
  std::optional<operations::ConflictResolutions> resolutions;
};

models::OperationResult copy_folder_to(const FolderTransfer& transfer, EventSink& events,
                                       const persistence::Database& db,
                                       const operations::LockManager& lock);

// Refuses the root folder of a source. When the folder arrived but its source could not be
// removed, the reply is a partial success.
models::OperationResult move_folder_to(const FolderTransfer& transfer, EventSink& events,
                                       const persistence::Database& db,
                                       const operations::LockManager& lock);

}  // namespace kendrivel::commands
