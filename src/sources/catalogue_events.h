// The catalogue's long tasks and counts as the interface's events: the four events of the
// progress banner with the heartbeat that repeats "migration-progress" while a phase runs,
// "source-removed" and "source-removal-result" of a source removal, and "compaction-result" of
// the manual compaction.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models/event_payloads.h"
#include "persistence/maintenance.h"
#include "persistence/reclaim.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/task_runner.h"
#include "util/thread_annotations.h"

namespace kendrivel::sources {

inline constexpr std::chrono::milliseconds kHeartbeatInterval{500};

// The events of the progress banner. Emission is best effort and never fails the caller.
void emit_migration_start(EventSink& events, std::string_view phase, int64_t estimated_rows);
void emit_migration_progress(EventSink& events, std::string_view phase, uint64_t elapsed_ms,
                             int64_t estimated_rows, std::optional<uint64_t> processed_rows);
void emit_migration_complete(EventSink& events, std::string_view phase, uint64_t elapsed_ms);
void emit_migration_error(EventSink& events, std::string_view phase, std::string_view error);

// The payload of "compaction-result" (and the reclaim keys of "source-removal-result"):
// bytesReclaimed, skipReason, neededBytes, availableBytes; a failure gives skipReason "error".
models::ReclaimResult reclaim_result(const Result<persistence::ReclaimOutcome>& outcome);

// Sends "migration-progress" every interval while a phase runs, each beat a delayed task on the
// runner. The fixed form reports processedRows as null; the counting form reports the value last
// given to set_processed.
class MigrationHeartbeat {
 public:
  using Form = persistence::PhaseProgress::Form;

  MigrationHeartbeat(EventSink& events, TaskRunner& runner, std::string phase,
                     int64_t estimated_rows, Form form,
                     std::chrono::milliseconds interval = kHeartbeatInterval);
  MigrationHeartbeat(const MigrationHeartbeat&) = delete;
  MigrationHeartbeat& operator=(const MigrationHeartbeat&) = delete;
  ~MigrationHeartbeat();

  // Takes the phase's start instant and posts the first beat.
  void start();
  void set_processed(uint64_t rows) { state_->processed.store(rows, std::memory_order_relaxed); }
  // Waits for the next beat, which then sends nothing and ends the heartbeat: a phase's last
  // event never comes sooner than one interval after its start.
  void stop();
  // Whole milliseconds since start().
  uint64_t elapsed_ms() const;

 private:
  struct State {
    EventSink& events;
    TaskRunner& runner;
    const std::string phase;
    const int64_t estimated_rows;
    const Form form;
    const std::chrono::milliseconds interval;
    std::chrono::steady_clock::time_point started;
    std::atomic<uint64_t> processed{0};
    Mutex mutex;  // guards the flags
    CondVar ended;
    bool running GUARDED_BY(mutex) = false;
    // A beat is posted and has not yet seen the stop.
    bool beating GUARDED_BY(mutex) = false;
  };
  class Beat;
  static void post_beat(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

// Turns the reports of one catalogue task (its phases one after another) into the events.
class CatalogueEvents final : public persistence::RemovalProgress,
                              public persistence::CompactionProgress {
 public:
  // The heartbeats run on the runner, which must outlive this object.
  CatalogueEvents(EventSink& events, TaskRunner& runner,
                  std::chrono::milliseconds heartbeat_interval = kHeartbeatInterval);

  // "migration-start", then the heartbeat until the phase ends.
  void phase_started(std::string_view phase, int64_t estimated_rows, Form form) override;
  void rows_processed(uint64_t rows) override;
  // The heartbeat stops first, so the phase's last event comes after its last progress.
  void phase_completed(std::string_view phase) override;
  void phase_failed(std::string_view phase, std::string_view error) override;

  void source_removed(int64_t source_id) override;
  void removal_finished(int64_t source_id, uint64_t files_deleted,
                        const Result<persistence::ReclaimOutcome>& reclaim) override;
  void compaction_finished(const Result<persistence::ReclaimOutcome>& outcome) override;

 private:
  // Stops the heartbeat of the phase under way; answers its elapsed time, 0 without one.
  uint64_t stop_heartbeat();

  EventSink& events_;
  TaskRunner& runner_;
  const std::chrono::milliseconds heartbeat_interval_;
  std::optional<MigrationHeartbeat> heartbeat_;
};

}  // namespace kendrivel::sources
