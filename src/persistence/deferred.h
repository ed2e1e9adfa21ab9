// Schema work too slow for start-up (the deferred name, folder and generation indexes, the
// parent_path backfills, the file-count recount), run on a background thread once the catalogue
// is open. Also the four migration events and the heartbeat that every long catalogue task uses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "persistence/sqlite.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::persistence {

inline constexpr std::chrono::milliseconds kHeartbeatInterval{500};
inline constexpr int64_t kRecountRevision = 2;
inline constexpr int64_t kFilesBackfillWindow = 50'000;
inline constexpr int64_t kFoldersBackfillWindow = 100'000;

// The events of the progress banner. Emission is best effort and never fails the caller.
void emit_migration_start(EventSink& app, std::string_view phase, int64_t estimated_rows);
void emit_migration_progress(EventSink& app, std::string_view phase, uint64_t elapsed_ms,
                             int64_t estimated_rows, std::optional<uint64_t> processed_rows);
void emit_migration_complete(EventSink& app, std::string_view phase, uint64_t elapsed_ms);
void emit_migration_error(EventSink& app, std::string_view phase, std::string_view error);

// Sends "migration-progress" every interval while a phase runs. The fixed form reports
// processedRows as null; the counting form reports the value last given to set_processed.
class MigrationHeartbeat {
 public:
  enum class Form { kFixed, kCounting };

  MigrationHeartbeat(EventSink& app, std::string phase, int64_t estimated_rows, Form form,
                     std::chrono::milliseconds interval = kHeartbeatInterval);
  MigrationHeartbeat(const MigrationHeartbeat&) = delete;
  MigrationHeartbeat& operator=(const MigrationHeartbeat&) = delete;
  ~MigrationHeartbeat();

  // Takes the phase's start instant and starts the thread; fails when it cannot be started.
  Status start();
  void set_processed(uint64_t rows) { processed_.store(rows, std::memory_order_relaxed); }
  // Clears the running flag and waits for the thread, which finishes its current sleep first.
  void stop();
  // Whole milliseconds since start().
  uint64_t elapsed_ms() const;

 private:
  void run();

  EventSink& app_;
  const std::string phase_;
  const int64_t estimated_rows_;
  const Form form_;
  const std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point started_;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> processed_{0};
  std::thread thread_;
};

// Runs fn and turns an exception that escapes it into an error: prefix followed by the
// exception's message, or "panicked" when it carries none.
template <typename T, typename Fn>
Result<T> guard_faults(std::string_view prefix, Fn&& fn) {
  auto fault = [&](std::string_view what) {
    return fail("{}{}", prefix, what.empty() ? std::string_view("panicked") : what);
  };
  try {
    return fn();
  } catch (const std::exception& e) {
    return fault(e.what());
  } catch (...) {
    return fault("");
  }
}

// Existence of the deferred indexes; a failed lookup answers false.
bool has_top_name_index(Connection& conn);
bool has_parent_name_index(Connection& conn);
bool has_folders_parent_index(Connection& conn);
bool has_generation_index(Connection& conn);

// Estimates for the banner and the highest ids that bound the backfill windows.
Result<int64_t> total_file_count(Connection& conn);
Result<int64_t> max_file_id(Connection& conn);
Result<int64_t> max_folder_id(Connection& conn);
Result<int64_t> folder_row_count(Connection& conn);

// The revision of the last full recount of sources.file_count; nullopt when never recounted.
Result<std::optional<int64_t>> read_recount_revision(const Database& db);

// The work, on the writer connection. Each index build is one statement outside a transaction.
Status build_top_name_index(Connection& writer);
Status build_parent_name_index(Connection& writer);
Status build_folder_parent_index(Connection& writer);
Status build_generation_index(Connection& writer);
// Fills parent_path of the rows with lo < id <= hi that lack it, in one transaction.
Status backfill_files_parent_path(Connection& writer, int64_t lo, int64_t hi);
Status backfill_folders_parent_path(Connection& writer, int64_t lo, int64_t hi);
// Recounts every source's file_count and records the revision, all or nothing.
Status recount_file_counts(Connection& writer);

// The thread body: runs the five steps in order, each skipped when its result is already in
// the catalogue, reporting each through the migration events. Blocks until the last step ends.
void run_deferred_migrations(const Database& db, EventSink& app,
                             std::chrono::milliseconds heartbeat_interval = kHeartbeatInterval);

}  // namespace kendrivel::persistence
