/*
 * Opens the catalogue and manages what its users share: one writer behind writer_mutex, a read
 * pool, and a list of running reads behind inflight_mutex. Opening sets up the schema on the
 * writer before it fills the pool, because pooled connections cannot write. Guard objects change
 * connection settings or register a read, and their destructors undo it. The last index run to end
 * also starts a background task that shortens the write-ahead log.
 */
#include "persistence/store.h"

#include <spdlog/spdlog.h>

#include "persistence/schema.h"
#include "platform/app_dirs.h"
#include "util/env.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {

Status configure_reader_connection(Connection& conn) {
  RETURN_IF_ERROR(conn.execute_batch(kConnectionMemoryPragmas));
  // query_only makes a write through a pooled connection fail, and busy_timeout lets a statement
  // wait up to 5000 ms for a lock before it reports busy.
  return conn.execute_batch(
      "PRAGMA journal_mode = WAL;"
      "PRAGMA synchronous = NORMAL;"
      "PRAGMA foreign_keys = ON;"
      "PRAGMA query_only = ON;"
      "PRAGMA busy_timeout = 5000;");
}

// A setting the writer cannot take (the pragmas touch no file) only leaves it as it was, which
// costs speed or memory and loses nothing, so the guards carry on without it.
Database::IndexRunMemory::IndexRunMemory(const Database& db) : db_(db) {
  MutexLock lock(db_.state_->writer_mutex);
  if (db_.state_->index_runs++ == 0) {
    (void)db_.state_->writer.execute_batch(kIndexRunMemoryPragmas);
  }
}

Database::IndexRunMemory::~IndexRunMemory() {
  State& state = *db_.state_;
  MutexLock lock(state.writer_mutex);
  if (--state.index_runs > 0) return;
  (void)state.writer.execute_batch(kConnectionMemoryPragmas);
  state.writer.release_cache_memory();
  // A cut that has not yet taken the writer cuts this run's log as well. (One that just cut it
  // leaves this run's rows in it to the next run's end, or to the catalogue's upkeep.)
  if (state.log_cut.valid() &&
      state.log_cut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return;
  }
  // Replacing a std::async future waits for its task. The check above makes sure the old task has
  // finished, as one still waiting for writer_mutex, held here, would never end.
  state.log_cut = std::async(std::launch::async, [&state] {
    // The checkpoint under way first, without holding up the writer meanwhile.
    if (state.checkpointer) (void)state.checkpointer->pause();
    MutexLock writer_lock(state.writer_mutex);
    if (state.index_runs > 0) return;
    std::unique_lock<std::recursive_mutex> paused;
    // Paused again, because the first pause was let go at once and another checkpoint may have
    // begun before the writer was taken.
    if (state.checkpointer) paused = state.checkpointer->pause();
    truncate_log(state.writer);
  });
}

Database::OnePassCache::OnePassCache(Connection& reader) : reader_(reader) {
  (void)reader_.execute_batch(kOnePassReadPragma);
}

Database::OnePassCache::~OnePassCache() {
  (void)reader_.execute_batch(kConnectionMemoryPragmas);
  reader_.release_cache_memory();
}

Result<Database> Database::open(const std::filesystem::path& file, ReadPoolConfig pool_config) {
  const std::string context = fmt::format("Failed to open catalogue {}", file.string());
  ASSIGN_OR_RETURN(auto writer, Connection::open(file), context);
  RETURN_IF_ERROR(init_db(writer), context);
  ASSIGN_OR_RETURN(auto pool, ReadPool::create(file, pool_config, configure_reader_connection),
                   context);

  auto state = std::make_shared<State>();
  ASSIGN_OR_RETURN(auto checkpointer, WalCheckpointer::start(file, writer, state->background),
                   context);
  state->path = file;
  state->pool = std::move(pool);
  // The task keeps a bare pointer to the pool, so it has to stop before the pool goes; State's
  // member order sees to that.
  state->pool_upkeep = std::make_unique<RepeatingTask>(
      state->background, pool_config.maintenance_interval, pool_config.maintenance_interval,
      [pool = state->pool.get()] { pool->maintain_once(); }, std::source_location::current());
  state->checkpointer = std::move(checkpointer);
  {
    MutexLock lock(state->writer_mutex);
    state->writer = std::move(writer);
  }
  return Database(std::move(state));
}

Database::InflightRegistration Database::register_inflight_read(std::string group,
                                                                uint64_t generation,
                                                                sqlite3* handle) const {
  MutexLock lock(state_->inflight_mutex);
  // The id tells apart reads that share group and generation, so each registration removes just
  // its own entry.
  uint64_t id = state_->next_read_id++;
  state_->inflight.push_back({std::move(group), handle, id, generation});
  return InflightRegistration(*this, id);
}

Database::InflightRegistration::~InflightRegistration() {
  MutexLock lock(db_.state_->inflight_mutex);
  std::erase_if(db_.state_->inflight, [this](const InflightRead& read) { return read.id == id_; });
}

size_t Database::interrupt_reads(std::string_view group, uint64_t below_generation) const {
  MutexLock lock(state_->inflight_mutex);
  size_t count = 0;
  for (const auto& read : state_->inflight) {
    if (read.group == group && read.generation < below_generation) {
      // The lock is held during the interrupt, so a read ending now cannot leave the list and
      // return its connection before this call is done. With generations 3 and 4 listed and a
      // limit of 4, only 3 is interrupted.
      sqlite3_interrupt(read.handle);
      ++count;
    }
  }
  return count;
}

Result<std::filesystem::path> catalogue_data_dir() {
  if (auto dir = env_value("KENDRIVEL_DATA_DIR")) return std::filesystem::path(*dir);
  return platform::app_data_dir();
}

Result<Database> open_database() {
  ASSIGN_OR_RETURN(auto dir, catalogue_data_dir());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // An existing folder is no error, so ec is tested and not the return value, which is false then.
  if (ec) return fail("Failed to create data folder {}: {}", dir.string(), ec.message());
  spdlog::info("open_database: opening {}", (dir / kDatabaseFileName).string());
  return Database::open(dir / kDatabaseFileName);
}

}  // namespace kendrivel::persistence
