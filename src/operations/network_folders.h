// Folders on network sources: creating one and deleting one with everything below it. The server changes first and the catalogue follows; a folder is deleted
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

// Deletes the remote folder (already gone counts as deleted), then its file and folder rows.
Status cleanup_deleted_folder_rows(const persistence::Database& db,
                                   const network::ResolvedNetworkSource& source,
                                   std::string_view folder_path);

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
