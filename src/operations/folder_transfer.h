// Copying and moving one folder, with everything below it, to a destination: one path for every
// pair of stores, run under the file-operation lock, announcing the counts of the sources it
// touched. Inside one store that can, the service moves (a local rename, a Graph or Dropbox
// move, a WebDAV MOVE) or copies the folder by itself; otherwise the source's listing is read
// whole, the folders are made at the destination and every file is sent on its own as the file
// transfers send it. A failed item never stops the others, and a move removes its source only
// once everything arrived.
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
#include "store/registry.h"
#include "store/store.h"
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
};

// Fails (no reply) when a cloud folder's id or source is missing; every other failure is a reply.
Result<models::OperationResult> copy_folder_to(const FolderTransfer& transfer, EventSink& events,
                                               const persistence::Database& db,
                                               const store::StoreRegistry& stores,
                                               const LockManager& lock);

// Refuses the root folder of a source. The source is removed only once everything has arrived;
// when it stays (an item failed, or it cannot be removed) the reply is a partial success.
Result<models::OperationResult> move_folder_to(const FolderTransfer& transfer, EventSink& events,
                                               const persistence::Database& db,
                                               const store::StoreRegistry& stores,
                                               const LockManager& lock);

// Outside files and folders, named by their paths (a drop from another program), copied into a
// folder of any store the same way: a folder is made with its whole tree or merged into the
// folder of its name; a file of a name already taken there is replaced under Replace::kYes (only
// once its content is complete there) and otherwise fails, as the command asks: a drop into a
// local or network folder replaces, one into a cloud folder never overwrites. What lands inside
// a catalogued source gets its rows; each outside item counts once on the progress card; a
// failure inside a folder is listed under its own path while the rest goes on. When every item
// failed the reply is "All files failed to copy: <path>: <error>, …".
Result<models::OperationResult> copy_outside_items(
    const std::vector<std::string>& source_paths, const models::Destination& destination,
    store::Replace files_in_the_way, EventSink& events, const persistence::Database& db,
    const store::StoreRegistry& stores, const LockManager& lock);

}  // namespace kendrivel::operations
