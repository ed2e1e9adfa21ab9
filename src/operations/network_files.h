// Files on network sources: the verified primitives (an upload proven by reading it back, a
// server-side move confirmed on the server) that folder transfers and imports build on, and the
// row of a file an operation wrote. Every step that changes the server runs under the verified
// retry, so a request that took effect before its answer was lost is not
// repeated. The server changes first and the catalogue follows.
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

// The server-side move under the verified retry: done when nothing is left at `from` and
// something is at `to`.
Status move_entry_verified(const network::ResolvedNetworkSource& source,
                                           std::string_view from, std::string_view to,
                                           std::string_view label, network::Replace replace);

// Writes (or rewrites) the catalogue row of a network file the operation just created.
std::optional<int64_t> record_network_file(const persistence::Database& db, int64_t source_id,
                                           const network::RemoteEntry& entry);

}  // namespace kendrivel::operations
