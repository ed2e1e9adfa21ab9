// Copies the catalogue's write-ahead log back into the database file in a task of its own, so
// that the writer's commits never wait for it. The writer's commit hook asks for a checkpoint
// once the log holds `frames_per_checkpoint` frames; the checkpoint task runs a passive one (it
// never waits for readers or the writer) on a connection of its own, again while further
// commits ask for one. Should the log still grow to four times that size (readers always in
// it keep a passive checkpoint from ever reaching its end, and SQLite starts the log again from
// its beginning only once all of it is copied back and no reader is in it), the writer, between
// two of its transactions, copies it back itself and starts it again, waiting a moment for the
// readers then in the log to finish: reads are short, and readers that begin meanwhile read the
// database file alone.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "persistence/sqlite.h"
#include "util/mutex.h"
#include "util/task_runner.h"
#include "util/thread_annotations.h"

namespace kendrivel::persistence {

inline constexpr int kFramesPerCheckpoint = 10000;
// How long the writer waits for the readers in the log when it starts the log again: longer
// than a short read, short beside the checkpoint's worth of frames an index run writes between
// two tries.
inline constexpr int kLogRestartWaitMs = 250;

// Copies the log back and cuts its file to nothing, for when a burst of writes (an index run)
// has ended: the file keeps the length of the largest transaction otherwise. Run on the writer
// under its lock, since a truncating checkpoint takes the write lock, which a writer inside a
// transaction that has read cannot wait for; and it waits for no reader: with one in the log it
// copies back what it can and leaves the file as it is.
void truncate_log(Connection& writer);

class WalCheckpointer {
 public:
  // Opens the checkpointer's connection and takes over the writer's automatic checkpoints; the
  // checkpoints run on `runner`, which must outlive the checkpointer. The writer connection
  // must be closed before the checkpointer ends.
  static Result<std::unique_ptr<WalCheckpointer>> start(
      const std::filesystem::path& file, Connection& writer, TaskRunner& runner,
      int frames_per_checkpoint = kFramesPerCheckpoint);
  // Waits for a checkpoint under way; none starts after.
  ~WalCheckpointer();
  // No checkpoint of the checkpointer's runs while the lock lives: a truncating checkpoint on
  // the writer that met one would find the log's checkpoint lock taken and leave the file as
  // it is. (The writer's own restart of the log, from a commit inside the pause, takes it again.)
  std::unique_lock<std::recursive_mutex> pause() { return std::unique_lock(running_mutex_); }
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

 private:
  WalCheckpointer(Connection connection, TaskRunner& runner, int frames_per_checkpoint,
                  int writer_busy_timeout_ms);
  static int on_commit(void* self, sqlite3* writer, const char* schema, int frames);
  // Answers whether the log was copied back and started again.
  bool restart_log(sqlite3* writer, const char* schema);
  void request();
  void run_requested();

  Connection connection_;
  TaskRunner& runner_;
  const int frames_per_checkpoint_;
  const int writer_busy_timeout_ms_;  // the writer's own, put back after a restart's wait
  int restart_at_frames_;  // the log's length at which the writer starts it again; its hook's own
  // Held while a checkpoint of the checkpointer's runs.
  std::recursive_mutex running_mutex_;
  Mutex mutex_;  // guards the flags
  CondVar idle_;
  // A commit asked for a checkpoint not yet started.
  bool requested_ GUARDED_BY(mutex_) = false;
  bool posted_ GUARDED_BY(mutex_) = false;  // the checkpoint task is queued or running
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace kendrivel::persistence
