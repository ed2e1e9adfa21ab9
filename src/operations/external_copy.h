// Outside files and folders, named by their paths (a drop from another program), copied into a
// local folder under the file-operation lock: a file replaces one of the same name, a folder is
// merged into one of the same name; what lands inside a local source is catalogued, the progress
// card is reported and the destination's source count announced. Or uploaded into a cloud folder
// (a folder as a new folder with its whole tree), where an item of the same name is never
// overwritten (that upload fails instead); the account's next synchronisation brings the new
// items into the catalogue.
#pragma once

#include <string>
#include <vector>

#include "models/destination.h"
#include "models/replies.h"
#include "operations/lock.h"
#include "persistence/store.h"
#include "util/event_sink.h"

namespace kendrivel::operations {

models::OperationResult copy_external_files(const std::vector<std::string>& source_paths,
                                            const std::string& destination_path, EventSink& events,
                                            const persistence::Database& db,
                                            const LockManager& lock);

// Emits "cloud-files-changed" for the account once the uploads are done.
models::OperationResult upload_external_files(const std::vector<std::string>& source_paths,
                                              const models::Destination::Cloud& destination,
                                              EventSink& events, const persistence::Database& db,
                                              const LockManager& lock);

}  // namespace kendrivel::operations
