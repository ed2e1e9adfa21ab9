// The "indexing-progress" event, sent while a source is walked and indexed. The payload record
// is the interface's own (models/event_payloads.h).
#pragma once

#include "models/event_payloads.h"

namespace kendrivel::indexer {

using models::IndexingProgress;

// Keys in the interface's order; absent values are written as null.
inline Json to_json(const IndexingProgress& progress) { return Json(progress); }

}  // namespace kendrivel::indexer
