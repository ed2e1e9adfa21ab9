// Folders on network sources: creating one, deleting one with everything below it, and uploading
// a local tree into one. The server changes first and the catalogue follows; a folder is deleted
// only through its connector, never on a local disk. None takes the file-operation lock, except
// the two command bodies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "models/replies.h"
#include "network/network_source.h"
#include "network/registry.h"
#include "operations/lock.h"
#include "operations/network_ops.h"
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
