// Files on network sources: the verified primitives (an upload proven by reading it back, a
// rename confirmed on the server; downloads are network::download_to_temp) and the copy and move
// of one catalogued file whenever a network source is on either side. Every step that changes the
// server runs under the verified retry, so a request that took effect before its answer was
// lost is not repeated. The server changes first and the catalogue follows.
//
// A replace never removes what it replaces before the new content is complete: uploads go to a
// temporary name and are moved over the old file (or written whole by the object store), copies
// and moves on the server replace in one request, and a download replaces a local file by a
// rename once it is on disk.
//
// None takes the file-operation lock; the operations that call them hold it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/destination.h"
#include "models/replies.h"
#include "network/connector.h"
#include "network/network_source.h"
#include "network/registry.h"
#include "operations/network_ops.h"
#include "operations/plan.h"
#include "operations/transfer_outcomes.h"
#include "persistence/files.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::operations {

// The last "/"-separated piece of a remote path (the whole path when it has no "/").
std::string remote_name_of(std::string_view path);

// Writes the local file at the remote path and answers the entry read back from the server.
// With atomic renames the bytes go to "<path>.kendrivel-tmp" first and are moved into place;
// object stores write whole objects, and there the size read back must match. The temporary
// name is kept among the catalogue's pending uploads while it may stand on the server.
Result<network::RemoteEntry> upload_file_verified(const persistence::Database& db,
                                                  const network::ResolvedNetworkSource& source,
                                                  const std::filesystem::path& local_file,
                                                  std::string_view remote_path);

struct NetworkRenameOutcome {
  enum class Kind { kRenamed, kDestinationExists };
  Kind kind = Kind::kRenamed;
  std::string path;  // the new path, or the one already taken
};

// Renames a catalogued network file within its folder and rewrites its row.
Result<NetworkRenameOutcome> rename_verified(const persistence::Database& db,
                                             const network::ConnectorRegistry& registry,
                                             const persistence::FileRecord& file,
                                             std::string_view new_name);

// The server-side move under the verified retry: done when nothing is left at `from` and
// something is at `to`.
network::NetworkStatus move_entry_verified(const network::ResolvedNetworkSource& source,
                                           std::string_view from, std::string_view to,
                                           std::string_view label, network::Replace replace);

struct NetworkDestinationDecision {
  enum class Kind { kProceed, kSkip, kConflictRecorded };
  Kind kind = Kind::kProceed;
  std::string path;      // kProceed: where the file goes
  bool replace = false;  // kProceed: a file is there and the user chose to replace it
};

// Settles the landing place of a file in a folder of a network source against the user's
// answers; an unanswered clash with a file is appended to `conflicts`. A folder of the file's
// name is never replaced.
Result<NetworkDestinationDecision> resolve_network_destination(
    const persistence::Database& db, const network::ResolvedNetworkSource& destination,
    std::string_view folder_path, const persistence::FileRecord& file,
    const ConflictResolutions& resolutions, std::vector<models::FileConflict>& conflicts);

// The first "<stem> (n)<ext>" (n = 2 to 101, then a millisecond timestamp) that neither the
// catalogue nor the server holds in the folder.
Result<std::string> find_unused_network_name(const persistence::Database& db,
                                             const network::ResolvedNetworkSource& destination,
                                             std::string_view folder_path, std::string_view name);

// Copies one catalogued file when the file is on a network source or the destination is a
// network folder: network to a local folder or a cloud folder, network to network (server-side
// inside one source that can copy), local or cloud to network. Content that has to cross
// travels through one private temporary file, removed on every path. The destination's row is
// written after the copy.
Result<FileTransferOutcome> copy_network_file(const persistence::Database& db,
                                              const network::ConnectorRegistry& registry,
                                              const persistence::FileRecord& file,
                                              const models::Destination& destination,
                                              const ConflictResolutions& resolutions,
                                              std::vector<models::FileConflict>& conflicts);

// Moves a file of a network source to another folder of the same source on the server; its row
// follows, keeping its id, tags and labels.
Result<FileTransferOutcome> move_network_file(const persistence::Database& db,
                                              const network::ConnectorRegistry& registry,
                                              const persistence::FileRecord& file,
                                              std::string_view folder_path,
                                              const ConflictResolutions& resolutions,
                                              std::vector<models::FileConflict>& conflicts);

// A move that touches network storage on one side: the copy, then the old file removed (from
// the server, the cloud account or the local disk) with its row. A removal that fails leaves
// the file in both places and fails the move with its text.
Result<FileTransferOutcome> move_file_through_copy(const persistence::Database& db,
                                                   const network::ConnectorRegistry& registry,
                                                   const persistence::FileRecord& file,
                                                   const models::Destination& destination,
                                                   const ConflictResolutions& resolutions,
                                                   std::vector<models::FileConflict>& conflicts);

// Writes (or rewrites) the catalogue row of a network file the operation just created.
std::optional<int64_t> record_network_file(const persistence::Database& db, int64_t source_id,
                                           const network::RemoteEntry& entry);

}  // namespace kendrivel::operations
