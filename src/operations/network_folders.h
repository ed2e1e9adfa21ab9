// Folders on network sources: creating one, deleting one with everything below it, uploading a
// local tree into one, downloading one into a local tree, and moving or copying a folder when a
// network source is the source, the destination or both. The server changes first and the
// catalogue follows; a folder is deleted only through its connector, never on a local disk.
//
// A transfer that is not a move inside one source goes through a local copy: the local folder
// itself, or a download into a private staging folder of its own that is removed once the
// transfer has settled. None takes the file-operation lock, except the two command bodies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "models/destination.h"
#include "models/interface_enums.h"
#include "models/replies.h"
#include "models/source.h"
#include "network/network_source.h"
#include "network/registry.h"
#include "operations/lock.h"
#include "operations/network_ops.h"
#include "operations/progress.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::operations {

// Called with a file's name once it has been transferred.
using FileDone = std::function<void(const std::string&)>;

// Deletes the remote folder (already gone counts as deleted), then its file and folder rows.
Status cleanup_deleted_folder_rows(const persistence::Database& db,
                                   const network::ResolvedNetworkSource& source,
                                   std::string_view folder_path);

// Creates `remote_root` and everything of `local_root` below it, file by file, writing the rows
// as it goes; answers the number of files. On failure a new root (`root_is_new`) is deleted
// again with its rows; a merge into an existing folder keeps what arrived.
Result<uint64_t> upload_folder_tree(const FileDone& file_done,
                                    const std::filesystem::path& local_root,
                                    std::string_view remote_root, const persistence::Database& db,
                                    const network::ResolvedNetworkSource& destination,
                                    bool root_is_new);

// Downloads the remote folder's tree into `local_root` (created when missing).
Status download_network_tree(const network::ResolvedNetworkSource& source,
                             std::string_view remote_root, const std::filesystem::path& local_root,
                             const FileDone& file_done);

// "<name> (n)" for n = 2 to 101, then a millisecond timestamp: the first the server lacks.
Result<std::string> find_unused_network_folder_name(
    const network::ResolvedNetworkSource& destination, std::string_view parent,
    std::string_view name);

struct FolderTransferOutcome {
  enum class Kind { kTransferred, kSkipped, kConflict };
  Kind kind = Kind::kTransferred;
  uint64_t files = 0;        // kTransferred
  bool can_replace = false;  // kConflict
};

// A folder of a cloud source: its account and the provider's reference (OneDrive's item id,
// Dropbox's path).
struct CloudFolderSource {
  std::string account_id;
  models::CloudProvider provider{};
  std::string folder_id;
};

struct NetworkFolderTransfer {
  int64_t source_id = 0;
  bool source_is_network = false;
  // A local folder's absolute path, a network folder's path inside its source, or a cloud
  // folder's catalogue path.
  std::string folder_path;
  models::Destination destination;
  bool remove_source = false;  // a move
  std::optional<models::ConflictResolution> resolution;
  std::optional<CloudFolderSource> cloud_source;  // the folder is in a cloud account
  // Counts the items of a cloud side; needed when one takes part.
  ProgressReporter* cloud_progress = nullptr;
};

// A folder transfer with a network source on one side and a local folder, a network folder or a
// cloud folder on the other. A move inside one source is one server-side move; everything else
// is a copy through a local tree (a network or cloud folder downloaded into a private staging
// folder first), and a move removes the source only after the destination holds everything.
Result<FolderTransferOutcome> move_network_folder(const persistence::Database& db,
                                                  const network::ConnectorRegistry& registry,
                                                  const NetworkFolderTransfer& transfer,
                                                  const FileDone& file_done);

// The body of the new-folder command of network sources: the parent (trailing "/" removed) and
// the name, or "/" and the name for an empty parent.
models::CreateFolderResult create_network_folder(int64_t source_id, std::string_view parent_path,
                                                 std::string_view folder_name,
                                                 const persistence::Database& db,
                                                 const network::ConnectorRegistry& registry,
                                                 const LockManager& lock);

// The body of the folder-delete command of network sources; a source's root is refused. The
// source's file count is announced once the lock is released.
models::DeleteFolderResult delete_network_folder(int64_t source_id, std::string_view folder_path,
                                                 EventSink& events,
                                                 const persistence::Database& db,
                                                 const network::ConnectorRegistry& registry,
                                                 const LockManager& lock);

}  // namespace kendrivel::operations
