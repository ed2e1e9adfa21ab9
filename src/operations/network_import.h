// Outside files and folders (plain local paths, catalogued or not) uploaded into a folder of a
// network source under their own names, with their catalogue rows; run under the file-operation
// lock. An existing file of the same name is replaced once the upload is complete; an existing
// folder is merged into.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/replies.h"
#include "network/registry.h"
#include "operations/lock.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::operations {

// Fails (instead of replying) only when the source cannot be resolved.
Result<models::OperationResult> import_external_files_to_network(
    const std::vector<std::string>& source_paths, int64_t source_id, const std::string& folder_path,
    EventSink& events, const persistence::Database& db, const network::ConnectorRegistry& registry,
    const LockManager& lock);

}  // namespace kendrivel::operations
