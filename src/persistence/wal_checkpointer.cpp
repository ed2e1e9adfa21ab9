#include "persistence/wal_checkpointer.h"

#include <system_error>

#include <spdlog/spdlog.h>

#include "util/expected_macros.h"

namespace kendrivel::persistence {

Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::start(const std::filesystem::path& file,
                                                                Connection& writer,
                                                                TaskRunner& runner,
                                                                int frames_per_checkpoint) {
  ASSIGN_OR_RETURN(auto connection, Connection::open(file));
  // A connection learns that the file is in WAL mode from its first read; until then SQLite
  // answers its checkpoints at once, having copied nothing.
  RETURN_IF_ERROR(connection.execute_batch("SELECT COUNT(*) FROM sqlite_schema"));
  ASSIGN_OR_RETURN(auto busy_timeout, writer.query_row("PRAGMA busy_timeout", int64_column));
  std::unique_ptr<WalCheckpointer> checkpointer(new WalCheckpointer(
      std::move(connection), runner, frames_per_checkpoint, static_cast<int>(busy_timeout)));
  // Replaces the writer's automatic checkpoint, which SQLite runs through the same hook.
  sqlite3_wal_hook(writer.handle(), &WalCheckpointer::on_commit, checkpointer.get());
  return checkpointer;
}

WalCheckpointer::WalCheckpointer(Connection connection, TaskRunner& runner,
                                 int frames_per_checkpoint, int writer_busy_timeout_ms)
    : connection_(std::move(connection)),
      runner_(runner),
      frames_per_checkpoint_(frames_per_checkpoint),
      writer_busy_timeout_ms_(writer_busy_timeout_ms),
      restart_at_frames_(4 * frames_per_checkpoint) {}

WalCheckpointer::~WalCheckpointer() {
  MutexLock lock(mutex_);
  stopping_ = true;
  idle_.wait(lock, [&]() REQUIRES(mutex_) { return !posted_; });
}

int WalCheckpointer::on_commit(void* self, sqlite3* writer, const char* schema, int frames) {
  auto* checkpointer = static_cast<WalCheckpointer*>(self);
  const int restart_frames = 4 * checkpointer->frames_per_checkpoint_;
  if (frames < restart_frames) checkpointer->restart_at_frames_ = restart_frames;
  if (frames >= checkpointer->restart_at_frames_) {
    // A log whose readers stayed longer than the wait (reads of every file while the listing
    // structures are missing take seconds) is tried again once it has doubled: readers that
    // long cost the writer a few waits over a whole index run instead of one per commit.
    checkpointer->restart_at_frames_ =
        checkpointer->restart_log(writer, schema) ? restart_frames : 2 * frames;
  } else if (frames >= checkpointer->frames_per_checkpoint_) {
    checkpointer->request();
  }
  return SQLITE_OK;
}

void WalCheckpointer::request() {
  MutexLock lock(mutex_);
  requested_ = true;
  if (posted_ || stopping_) return;
  posted_ = true;
  try {
    runner_.post([this] { run_requested(); });
  } catch (const std::system_error& e) {
    // No new thread for it: the task is queued all the same and runs on the pool's next free
    // thread; the writer's own checkpoint bounds the log meanwhile. (Nothing may leave the
    // commit hook.)
    spdlog::warn("WAL checkpoint delayed: {}", e.what());
  }
}

bool WalCheckpointer::restart_log(sqlite3* writer, const char* schema) {
  // The hook runs once the commit is done and its write lock given up, so the checkpoint can
  // take the locks it needs; the checkpoint task's passive one, which would hold the log's
  // checkpoint lock, is let finish first. Busy: a reader stayed longer.
  const std::lock_guard running(running_mutex_);
  sqlite3_busy_timeout(writer, kLogRestartWaitMs);
  const int rc =
      sqlite3_wal_checkpoint_v2(writer, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  sqlite3_busy_timeout(writer, writer_busy_timeout_ms_);
  return rc == SQLITE_OK;
}

void WalCheckpointer::run_requested() {
  MutexLock lock(mutex_);
  while (requested_ && !stopping_) {
    requested_ = false;
    lock.unlock();
    std::unique_lock running(running_mutex_);
    int rc = sqlite3_wal_checkpoint_v2(connection_.handle(), "main", SQLITE_CHECKPOINT_PASSIVE,
                                       nullptr, nullptr);
    running.unlock();
    // Busy: another checkpoint (the maintenance's) is running; the next commit asks again.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
      spdlog::warn("WAL checkpoint failed: {}", sqlite3_errmsg(connection_.handle()));
    }
    lock.lock();
  }
  posted_ = false;
  idle_.notify_all();
}

void truncate_log(Connection& writer) {
  // Its busy handler is put back as it was; without knowing how it was, the writer keeps it.
  auto timeout = writer.query_row("PRAGMA busy_timeout", int64_column);
  if (!timeout) return;
  sqlite3_busy_timeout(writer.handle(), 0);
  const int rc = sqlite3_wal_checkpoint_v2(writer.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE,
                                           nullptr, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
    spdlog::warn("WAL truncation failed: {}", sqlite3_errmsg(writer.handle()));
  }
  sqlite3_busy_timeout(writer.handle(), static_cast<int>(*timeout));
}

}  // namespace kendrivel::persistence
