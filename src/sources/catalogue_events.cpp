/*
 * Turns the reports of a catalogue task into events and keeps a progress event repeating while a
 * phase runs. A phase start emits its event, then posts the first beat to the runner; each beat
 * emits progress and posts its successor, so a heartbeat has at most one beat pending. The
 * heartbeat and its beats share one State, whose mutex guards the running and beating flags.
 * Ending a phase waits until the pending beat has run or been dropped, and only then is the
 * closing event emitted.
 */
#include "sources/catalogue_events.h"

#include "models/event_names.h"

namespace kendrivel::sources {

void emit_migration_start(EventSink& events, std::string_view phase, int64_t estimated_rows) {
  events.emit(models::kMigrationStartEvent,
              models::MigrationStart{std::string(phase), estimated_rows});
}

void emit_migration_progress(EventSink& events, std::string_view phase, uint64_t elapsed_ms,
                             int64_t estimated_rows, std::optional<uint64_t> processed_rows) {
  events.emit(
      models::kMigrationProgressEvent,
      models::MigrationProgress{std::string(phase), elapsed_ms, estimated_rows, processed_rows});
}

void emit_migration_complete(EventSink& events, std::string_view phase, uint64_t elapsed_ms) {
  events.emit(models::kMigrationCompleteEvent,
              models::MigrationComplete{std::string(phase), elapsed_ms});
}

void emit_migration_error(EventSink& events, std::string_view phase, std::string_view error) {
  events.emit(models::kMigrationErrorEvent,
              models::MigrationError{std::string(phase), std::string(error)});
}

// Folds a failure, a finished reclaim and a skipped one into a single payload; fields that do not
// apply keep their defaults.
models::ReclaimResult reclaim_result(const Result<persistence::ReclaimOutcome>& outcome) {
  models::ReclaimResult result;
  if (!outcome) {
    result.skip_reason = "error";
  } else if (const auto* done = std::get_if<persistence::ReclaimDone>(&*outcome)) {
    // A file that grew counts as 0 rather than as a difference below zero: 100 before and 60 after
    // gives 40, 100 before and 120 after gives 0.
    result.bytes_reclaimed =
        done->size_before > done->size_after ? done->size_before - done->size_after : 0;
  } else {
    const auto& skipped = std::get<persistence::ReclaimSkipped>(*outcome);
    result.skip_reason = std::string(persistence::skip_reason_text(skipped.reason));
    if (skipped.reason == persistence::ReclaimSkipReason::kInsufficientDisk) {
      result.needed_bytes = skipped.needed_bytes;
      result.available_bytes = skipped.available_bytes;
    }
  }
  return result;
}

#include "models/event_names.h"

// One beat: sends the progress and posts the next beat, or ends the heartbeat once it is
// stopped. A beat the runner drops unrun ends the heartbeat too, so stop() never waits for
// nothing.
class MigrationHeartbeat::Beat {
 public:
  explicit Beat(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // The moved-from beat is left without state, so its destructor does not end the heartbeat that
  // the new one carries on.
  Beat(Beat&& other) noexcept : state_(std::move(other.state_)) {}
  Beat& operator=(Beat&&) = delete;
  ~Beat() {
    if (state_) end(*state_);
  }

  void operator()() {
    // With the state taken out, the destructor has nothing left to end. The local owner is
    // declared before the lock, so the mutex is still alive when the lock lets go of it.
    std::shared_ptr<State> state = std::move(state_);
    MutexLock lock(state->mutex);
    if (!state->running) {
      end_locked(*state);
      return;
    }
    std::optional<uint64_t> processed;
    if (state->form == Form::kCounting) {
      processed = state->processed.load(std::memory_order_relaxed);
    }
    // Sent under the mutex, so stop() cannot clear the running flag halfway through and no
    // progress follows once it has.
    emit_migration_progress(state->events, state->phase, elapsed_since(state->started),
                            state->estimated_rows, processed);
    // If the runner drops the new beat at once, the beat's destructor takes this same mutex; still
    // holding it here would deadlock.
    lock.unlock();
    post_beat(state);
  }

  static uint64_t elapsed_since(std::chrono::steady_clock::time_point started) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count());
  }

 private:
  static void end(State& state) {
    MutexLock lock(state.mutex);
    end_locked(state);
  }
  static void end_locked(State& state) REQUIRES(state.mutex) {
    state.beating = false;
    state.ended.notify_all();
  }

  std::shared_ptr<State> state_;
};

MigrationHeartbeat::MigrationHeartbeat(EventSink& events, TaskRunner& runner, std::string phase,
                                       int64_t estimated_rows, Form form,
                                       std::chrono::milliseconds interval)
    : state_(std::make_shared<State>(events, runner, std::move(phase), estimated_rows, form,
                                     interval)) {}

// The shared state refers to the sink and the runner without owning them, so the wait ensures that
// no beat uses them once the heartbeat is gone.
MigrationHeartbeat::~MigrationHeartbeat() { stop(); }

void MigrationHeartbeat::start() {
  {
    MutexLock lock(state_->mutex);
    state_->started = std::chrono::steady_clock::now();
    // Both flags are set before the post: a beat dropped straight away clears the beating flag,
    // and setting it afterwards would leave stop() waiting for a beat that no longer exists.
    state_->running = true;
    state_->beating = true;
  }
  post_beat(state_);
}

void MigrationHeartbeat::post_beat(const std::shared_ptr<State>& state) {
  state->runner.post_delayed(state->interval, Beat(state));
}

void MigrationHeartbeat::stop() {
  MutexLock lock(state_->mutex);
  state_->running = false;
  // Returns at once before start() or after an earlier stop, as no beat is pending then. The
  // waiting thread must not be the one the runner needs to run the beat.
  state_->ended.wait(lock, [&]() REQUIRES(state_->mutex) { return !state_->beating; });
}

uint64_t MigrationHeartbeat::elapsed_ms() const { return Beat::elapsed_since(state_->started); }

CatalogueEvents::CatalogueEvents(EventSink& events, TaskRunner& runner,
                                 std::chrono::milliseconds heartbeat_interval)
    : events_(events), runner_(runner), heartbeat_interval_(heartbeat_interval) {}

void CatalogueEvents::phase_started(std::string_view phase, int64_t estimated_rows, Form form) {
  // A phase that never reported its end is stopped here, so none of its progress can follow the
  // new phase's start event.
  stop_heartbeat();
  emit_migration_start(events_, phase, estimated_rows);
  heartbeat_.emplace(events_, runner_, std::string(phase), estimated_rows, form,
                     heartbeat_interval_);
  heartbeat_->start();
}

void CatalogueEvents::rows_processed(uint64_t rows) {
  // Rows reported outside a phase are dropped. The optional has no lock of its own, so phase
  // reports must not overlap.
  if (heartbeat_) heartbeat_->set_processed(rows);
}

void CatalogueEvents::phase_completed(std::string_view phase) {
  // The argument is evaluated first, so the heartbeat has ended before the event goes out.
  emit_migration_complete(events_, phase, stop_heartbeat());
}

void CatalogueEvents::phase_failed(std::string_view phase, std::string_view error) {
  stop_heartbeat();
  emit_migration_error(events_, phase, error);
}

void CatalogueEvents::source_removed(int64_t source_id) {
  events_.emit(models::kSourceRemovedEvent, models::SourceRemoved{source_id});
}

void CatalogueEvents::removal_finished(int64_t source_id, uint64_t files_deleted,
                                       const Result<persistence::ReclaimOutcome>& reclaim) {
  events_.emit(models::kSourceRemovalResultEvent,
               models::SourceRemovalResult{source_id, files_deleted, reclaim_result(reclaim)});
}

void CatalogueEvents::compaction_finished(const Result<persistence::ReclaimOutcome>& outcome) {
  events_.emit(models::kCompactionResultEvent, reclaim_result(outcome));
}

uint64_t CatalogueEvents::stop_heartbeat() {
  if (!heartbeat_) return 0;
  heartbeat_->stop();
  // Read after the wait, so the wait counts: with beats every 500 ms, a phase done after 120 ms
  // reports about 500.
  const uint64_t elapsed = heartbeat_->elapsed_ms();
  heartbeat_.reset();
  return elapsed;
}

}  // namespace kendrivel::sources
