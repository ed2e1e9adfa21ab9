// Deleting catalogued files and folders of every kind of source, one way for all of them: each
// entry is deleted in its store (an entry on this disk goes to the desktop trash, any other is
// removed by its service), then its catalogue rows go. Each delete runs under the
// file-operation lock, and announces the counts of the sources it touched once the lock is
// released; files report their progress card, and a cloud account whose files or folders were
// deleted is announced with "cloud-files-changed".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/replies.h"
#include "operations/lock.h"
#include "persistence/store.h"
#include "store/registry.h"
#include "util/event_sink.h"
#include "util/json_read.h"
#include "util/result.h"
#include "util/task_runner.h"

namespace kendrivel::operations {

// Each file on its own, in the order given: a failure is listed and the next file is tried.
// Without the network connectors in `stores` the files of network sources fail as not
// reachable. Fails only when the rows of the deleted files cannot be removed.
Result<models::OperationResult> delete_files(const std::vector<int64_t>& file_ids,
                                             EventSink& events, const persistence::Database& db,
                                             const store::StoreRegistry& stores,
                                             const LockManager& lock, TaskRunner& runner);

// Folders of the local disk by their paths.
models::DeleteFolderResult delete_folder(const std::string& folder_path, EventSink& events,
                                         const persistence::Database& db, const LockManager& lock,
                                         TaskRunner& runner);

// Every folder in turn, whatever the others gave, summarised in one reply.
models::OperationResult delete_folders(const std::vector<std::string>& folder_paths,
                                       EventSink& events, const persistence::Database& db,
                                       const LockManager& lock, TaskRunner& runner);

// One folder of a cloud source as its listing names it: the service's reference and the
// catalogue path.
struct CloudFolderRef {
  std::string folder_id;
  std::string folder_path;
};

// Folders of a cloud account. Fail only when the source is no cloud account or cannot be read;
// an empty list answers success without reading the source.
Result<models::DeleteFolderResult> delete_cloud_folder(int64_t source_id,
                                                       const CloudFolderRef& folder,
                                                       EventSink& events,
                                                       const persistence::Database& db,
                                                       const LockManager& lock,
                                                       TaskRunner& runner);
Result<models::OperationResult> delete_cloud_folders(int64_t source_id,
                                                     const std::vector<CloudFolderRef>& folders,
                                                     EventSink& events,
                                                     const persistence::Database& db,
                                                     const LockManager& lock,
                                                     TaskRunner& runner);

// A folder of a network source by its path there; a source's root is refused.
models::DeleteFolderResult delete_network_folder(int64_t source_id, std::string_view folder_path,
                                                 EventSink& events, const persistence::Database& db,
                                                 const store::StoreRegistry& stores,
                                                 const LockManager& lock, TaskRunner& runner);

// Removes a folder of the local disk with the caller's deleter (the deletes above move it to the
// trash), then its rows from the catalogue. A source root, a whole volume or a folder that no
// local source holds is refused first.
using FolderDeleter = std::function<Status(const std::string& folder_path)>;
models::DeleteFolderResult delete_local_folder(const std::string& folder_path,
                                               const persistence::Database& db,
                                               const FolderDeleter& deleter);

// One reply for several folder deletions, in the order they were handled.
models::OperationResult summarize_folder_deletes(
    const std::vector<std::pair<std::string, models::DeleteFolderResult>>& outcomes);

}  // namespace kendrivel::operations

namespace kendrivel {

// {"folderId": ..., "folderPath": ...} or ["<id>", "<path>"].
template <>
struct JsonReader<operations::CloudFolderRef> {
  static Result<operations::CloudFolderRef> read(const Json& value);
};

}  // namespace kendrivel
