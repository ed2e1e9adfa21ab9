// Deleting catalogued files and local folders: files go to the desktop trash, folders with
// everything below them; the catalogue rows follow, and each delete runs under the
// file-operation lock, reports its progress card and announces the counts of the sources it
// touched.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "models/replies.h"
#include "network/registry.h"
#include "operations/lock.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"
#include "util/task_runner.h"

namespace kendrivel::operations {

// Local files go to the trash, cloud files are deleted at their provider (grouped by account),
// files of network sources on their servers (without the connectors they fail as not available
// yet). Fails only when a source's kind or the rows cannot be read or removed.
Result<models::OperationResult> delete_files(const std::vector<int64_t>& file_ids,
                                             EventSink& events, const persistence::Database& db,
                                             const LockManager& lock, TaskRunner& runner,
                                             const network::ConnectorRegistry* registry = nullptr);

models::DeleteFolderResult delete_folder(const std::string& folder_path, EventSink& events,
                                         const persistence::Database& db, const LockManager& lock,
                                         TaskRunner& runner);

// Every folder in turn, whatever the others gave, summarised in one reply.
models::OperationResult delete_folders(const std::vector<std::string>& folder_paths,
                                       EventSink& events, const persistence::Database& db,
                                       const LockManager& lock, TaskRunner& runner);

// Removes a folder from the disk with the caller's deleter (the deletes above move it to the
// trash), then its rows from the catalogue. A source root or a whole volume is refused first.
using FolderDeleter = std::function<Status(const std::string& folder_path)>;
models::DeleteFolderResult delete_local_folder(const std::string& folder_path,
                                               const persistence::Database& db,
                                               const FolderDeleter& deleter);

// One reply for several folder deletions, in the order they were handled.
models::OperationResult summarize_folder_deletes(
    const std::vector<std::pair<std::string, models::DeleteFolderResult>>& outcomes);

}  // namespace kendrivel::operations
