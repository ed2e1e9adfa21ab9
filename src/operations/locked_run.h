// How every file operation runs: its body holds the file-operation lock from start to end, and
// once the lock is released the file count of every source it touched is announced, whatever
// the body's outcome. Also which sources an operation touches.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "indexer/source_counts.h"
#include "models/destination.h"
#include "operations/lock.h"
#include "persistence/store.h"
#include "util/event_sink.h"

namespace kendrivel::operations {

// The source ids of the files, then of the local sources holding the paths; each once, in
// first-seen order. Ids and paths that match nothing are skipped.
std::vector<int64_t> collect_affected_sources(const persistence::Database& db,
                                              std::span<const int64_t> file_ids,
                                              std::span<const std::string> paths);

// The catalogue source of a destination, when there is one.
std::optional<int64_t> destination_source_id(const persistence::Database& db,
                                             const models::Destination& destination);

// Runs the body while holding the file-operation lock, then announces the file count of every
// affected source.
template <typename Body>
auto run_locked(const LockManager& lock, EventSink& events, const persistence::Database& db,
                const std::vector<int64_t>& affected, Body&& body) {
  auto outcome = [&] {
    auto permit = lock.acquire();
    return body();
  }();
  for (int64_t source_id : affected) indexer::emit_source_count(events, db, source_id);
  return outcome;
}

}  // namespace kendrivel::operations
