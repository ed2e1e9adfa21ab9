// A source's committed file count as the interface's "source-counts-changed" event, sent by
// every service that changes a source's rows: index runs, watched changes, file operations.
#pragma once

#include <cstdint>

#include "persistence/store.h"
#include "util/event_sink.h"

namespace kendrivel::indexer {

// Emits "source-counts-changed" {sourceId, fileCount} with the committed count; a count that
// cannot be read is logged at debug level and nothing is emitted.
void emit_source_count(EventSink& events, const persistence::Database& db, int64_t source_id);

}  // namespace kendrivel::indexer
