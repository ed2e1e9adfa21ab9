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
#include "models/replies.h"
#include "operations/lock.h"
#include "operations/progress.h"
#include "persistence/store.h"
#include "platform/memory.h"
#include "util/cancellation.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::operations {

// The source ids of the files, then of the local sources holding the paths; each once, in
// first-seen order. Ids and paths that match nothing are skipped.
std::vector<int64_t> collect_affected_sources(const persistence::Database& db,
                                              std::span<const int64_t> file_ids,
                                              std::span<const std::string> paths);

// The catalogue source of a destination, when there is one.
std::optional<int64_t> destination_source_id(const persistence::Database& db,
                                             const models::Destination& destination);

// A file operation with a progress card, while it runs: its id, and the token that a cancel of
// the id raises. The work it calls looks at the token between its units (the thread's current
// cancellation carries it to the requests and copies below).
struct RunningOperation {
  const std::string& id;
  const CancellationToken& token;

  bool cancelled() const { return token.is_cancelled(); }
};

// Runs a file operation with a progress card as run_locked does, registered by a new operation
// id from the moment it asks for the lock: while another operation holds it, a "pending" event
// shows the card waiting, and a cancel then ends the wait with the cancelled reply. The body
// runs with the operation's token as the thread's current cancellation.
template <typename Body>
Result<models::OperationResult> run_operation(const LockManager& lock, EventSink& events,
                                              const persistence::Database& db,
                                              const std::vector<int64_t>& affected,
                                              OperationKind action, uint64_t total, Body&& body) {
  const OperationRegistry::Entry entry = lock.operations().add(new_operation_id());
  const RunningOperation running{entry.id(), entry.token()};
  Result<models::OperationResult> outcome = [&]() -> Result<models::OperationResult> {
    const ProgressReporter waiting{events, entry.id(), total, 0, action};
    auto permit = lock.acquire(entry.token(), [&] {
      emit_operation_progress(waiting, OperationStatus::kPending);
    });
    if (!permit) {
      emit_operation_progress(waiting, OperationStatus::kCancelled);
      return models::OperationResult{models::OperationResult::Cancelled{}};
    }
    const CancellationScope scope(entry.token());
    return body(running);
  }();
  // A large batch's rows and replies were allocated on this worker's heap: what they took goes
  // back rather than staying resident beside the next command.
  platform::return_free_memory();
  for (int64_t source_id : affected) indexer::emit_source_count(events, db, source_id);
  return outcome;
}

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
