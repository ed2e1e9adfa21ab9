// Catalogued files copied or moved when a network source is on either side: into a folder of a
// network source, or out of one into a local or cloud folder. The batch is planned for name clashes
// first; then each file goes its own way (network_files), one after another. Runs inside the
// caller's file-operation lock.
#pragma once

#include <cstdint>
#include <vector>

#include "models/destination.h"
#include "models/replies.h"
#include "network/registry.h"
#include "operations/plan.h"
#include "operations/progress.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::operations {

// True when the destination is a network folder or the first file lies on a network source.
bool takes_network_route(const persistence::Database& db, const std::vector<int64_t>& file_ids,
                         const models::Destination& destination);

// A move out of the first file's kind of source (for network storage: out of its source) is
// refused unless confirmed.
Result<models::OperationResult> transfer_files_with_network(
    OperationKind action, const std::vector<int64_t>& file_ids,
    const models::Destination& destination, const ConflictResolutions& resolutions,
    bool cross_source_confirmed, EventSink& events, const persistence::Database& db,
    const network::ConnectorRegistry& registry);

}  // namespace kendrivel::operations
