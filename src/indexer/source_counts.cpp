/*
 * Reads a source's file count afresh on each call and passes it to the event sink, keeping no
 * state between calls.
 */
#include "indexer/source_counts.h"

#include <spdlog/spdlog.h>

#include "models/event_names.h"
#include "models/event_payloads.h"
#include "persistence/counts.h"

namespace kendrivel::indexer {

void emit_source_count(EventSink& events, const persistence::Database& db, int64_t source_id) {
  auto count = persistence::with_reader_source_file_count(db, source_id);
  if (!count) {
    spdlog::debug("emit_source_count: no count for source {}: {}", source_id,
                  count.error().message());
    // Leaving here keeps a failed read from reaching listeners as a count.
    return;
  }
  events.emit(models::kSourceCountsChangedEvent, models::SourceCountPayload{source_id, *count});
}

}  // namespace kendrivel::indexer
