// The catalogue handle: one writer connection behind a lock, a pool of read-only connections,
// and a registry of running browsing reads that a newer request of the same view can interrupt.
// Copies share all three. The handle's own upkeep (the pool's connection upkeep, the WAL
// checkpoints) runs as tasks on a task runner the handle owns: the catalogue is opened below the
// runtime (and without one by tests and benchmarks), and a runner that lives exactly as long as
// the handle never runs a task on a closed catalogue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "persistence/appended_rows.h"
#include "persistence/db_error.h"
#include "persistence/read_pool.h"
#include "persistence/sqlite.h"
#include "persistence/wal_checkpointer.h"
#include "util/expected_macros.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/task_runner.h"
#include "util/thread_annotations.h"

namespace kendrivel::persistence {

inline constexpr const char* kDatabaseFileName = "kendrivel.db";

// PRAGMAs of every pooled read connection.
Status configure_reader_connection(Connection& conn);

// Where a browsing read stands among the loads of one view: its cancel group and generation. It
// can be cancelled only when both are given.
struct CancelTag {
  std::optional<std::string> group;
  std::optional<uint64_t> generation;
};

class Database {
 public:
  // Opens the catalogue file, brings it to the current schema and fills the read pool.
  static Result<Database> open(const std::filesystem::path& file, ReadPoolConfig pool_config = {});

  const std::filesystem::path& path() const { return state_->path; }

  template <typename Fn>
  std::invoke_result_t<Fn&, Connection&> with_reader(Fn&& fn) const {
    ASSIGN_OR_RETURN(auto lease, state_->pool->checkout());
    return fn(lease.connection());
  }

  // A read that passes once over many pages and comes back to none (every name of the catalogue,
  // every folder of a source): its reader's cache holds 1 MiB for it instead of the usual 16 MiB,
  // which would only keep pages of the pass beside what the read builds, and is emptied after.
  template <typename Fn>
  std::invoke_result_t<Fn&, Connection&> with_one_pass_reader(Fn&& fn) const {
    ASSIGN_OR_RETURN(auto lease, state_->pool->checkout());
    const OnePassCache cache(lease.connection());
    return fn(lease.connection());
  }

  // A browsing read: registered under (group, generation) when both are given, so that
  // interrupt_reads can stop it.
  template <typename Fn>
  std::invoke_result_t<Fn&, Connection&> with_cancellable_reader(
      const std::optional<std::string>& group, std::optional<uint64_t> generation, Fn&& fn) const {
    auto lease = state_->pool->checkout();
    if (!lease) return std::unexpected(lease.error());
    if (!group || !generation) return fn(lease->connection());
    // Declared after the lease, so the entry goes before the connection returns to the pool.
    auto registration = register_inflight_read(*group, *generation, lease->connection().handle());
    return fn(lease->connection());
  }

  template <typename Fn>
  std::invoke_result_t<Fn&, Connection&> with_writer(Fn&& fn) const {
    MutexLock lock(state_->writer_mutex);
    return fn(state_->writer);
  }

  // The writer while no background checkpoint runs, for a truncating checkpoint of its own.
  template <typename Fn>
  std::invoke_result_t<Fn&, Connection&> with_writer_alone(Fn&& fn) const {
    MutexLock lock(state_->writer_mutex);
    std::unique_lock<std::recursive_mutex> paused;
    if (state_->checkpointer) paused = state_->checkpointer->pause();
    return fn(state_->writer);
  }

  // Interrupts every registered read of exactly this group whose generation is below the
  // limit; answers how many were interrupted. Entries stay until their read returns.
  size_t interrupt_reads(std::string_view group, uint64_t below_generation) const;

  // Keeps one read's entry in the registry while it lives. However the read ends (a result, an
  // error or a mapper that throws), its handle leaves the registry with it, so no later interrupt
  // reaches the connection once the pool has lent it to another read.
  class InflightRegistration {
   public:
    InflightRegistration(const Database& db, uint64_t id) : db_(db), id_(id) {}
    InflightRegistration(const InflightRegistration&) = delete;
    InflightRegistration& operator=(const InflightRegistration&) = delete;
    ~InflightRegistration();

   private:
    const Database& db_;
    uint64_t id_;
  };

  [[nodiscard]] InflightRegistration register_inflight_read(std::string group, uint64_t generation,
                                                            sqlite3* handle) const;

  const ReadPool& read_pool() const { return *state_->pool; }

  // The figures of the sources whose first index runs (appended_rows.h).
  AppendedRows& appended_rows() const { return *state_->appended_rows; }

  // While one lives, the writer keeps the larger cache and mapping of an index run; when the
  // last of them goes (runs of several sources overlap), the writer's usual settings come back,
  // the pages they no longer allow are given back, and the write-ahead log, as long on disk as
  // the largest transaction of the runs made it (a listing index built in bulk), is cut back
  // beside whatever comes next: the cut waits for the checkpoint under way, seconds after a
  // first index, which the run's end (and a refresh asked for at it) need not wait for. A run
  // that begins before the cut does leaves it to its own end.
  class IndexRunMemory {
   public:
    explicit IndexRunMemory(const Database& db);
    IndexRunMemory(const IndexRunMemory&) = delete;
    IndexRunMemory& operator=(const IndexRunMemory&) = delete;
    ~IndexRunMemory();

   private:
    const Database& db_;
  };

 private:
  // A setting the reader cannot take (the pragmas touch no file) leaves it its usual cache,
  // which costs memory and loses nothing.
  class OnePassCache {
   public:
    explicit OnePassCache(Connection& reader);
    OnePassCache(const OnePassCache&) = delete;
    OnePassCache& operator=(const OnePassCache&) = delete;
    ~OnePassCache();

   private:
    Connection& reader_;
  };

  struct InflightRead {
    std::string group;
    sqlite3* handle;
    uint64_t id;
    uint64_t generation;
  };
  struct State {
    // Declared first, so it goes last: its tasks hold no copy of the handle, and every member
    // whose tasks run on it has stopped them by then.
    TaskRunner background;
    std::filesystem::path path;
    std::unique_ptr<ReadPool> pool;
    std::unique_ptr<RepeatingTask> pool_upkeep;     // goes before the pool it keeps
    std::unique_ptr<WalCheckpointer> checkpointer;  // outlives the writer, whose hook it is
    Mutex writer_mutex;                             // one thread at a time on the writer connection
    // Outlives the writer, whose row changes it watches while a first index runs.
    std::unique_ptr<AppendedRows> appended_rows = std::make_unique<AppendedRows>();
    Connection writer GUARDED_BY(writer_mutex);
    int index_runs GUARDED_BY(writer_mutex) = 0;  // IndexRunMemory guards alive
    // The cut of the log after the last index run (IndexRunMemory); declared after what it uses,
    // so that it ends before they go.
    std::future<void> log_cut GUARDED_BY(writer_mutex);
    Mutex inflight_mutex;                         // guards inflight and next_read_id
    std::vector<InflightRead> inflight GUARDED_BY(inflight_mutex);
    uint64_t next_read_id GUARDED_BY(inflight_mutex) = 0;
  };

  explicit Database(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Opens "kendrivel.db" in KENDRIVEL_DATA_DIR (when set and not empty) or the application data
// folder, creating the folder and its parents first.
Result<Database> open_database();

// The folder open_database uses.
Result<std::filesystem::path> catalogue_data_dir();

}  // namespace kendrivel::persistence
