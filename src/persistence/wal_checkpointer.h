// Copies the catalogue's write-ahead log back into the database file in a task of its own, so
// that the writer's commits never wait for it. The writer's commit hook asks for a checkpoint
// once the log holds `frames_per_checkpoint` frames; the checkpoint task runs a passive one (it
// never waits for readers or the writer) on a connection of its own, again while further
// commits ask for one. Should the log still grow to four times that size, the writer
// checkpoints it itself, as SQLite's own automatic checkpoint would.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "persistence/sqlite.h"
#include "util/task_runner.h"
#include "util/thread_annotations.h"

namespace kendrivel::persistence {

inline constexpr int kFramesPerCheckpoint = 10000;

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
  // it is.
  std::unique_lock<std::mutex> pause() { return std::unique_lock(running_mutex_); }
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

 private:
  WalCheckpointer(Connection connection, TaskRunner& runner, int frames_per_checkpoint);
  static int on_commit(void* self, sqlite3* writer, const char* schema, int frames);
  void request();
  void run_requested();

  Connection connection_;
  TaskRunner& runner_;
  const int frames_per_checkpoint_;
  std::mutex running_mutex_;  // held while a checkpoint of the checkpointer's runs
  std::mutex mutex_;          // guards the flags
  std::condition_variable idle_;
  // A commit asked for a checkpoint not yet started.
  bool requested_ GUARDED_BY(mutex_) = false;
  bool posted_ GUARDED_BY(mutex_) = false;  // the checkpoint task is queued or running
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace kendrivel::persistence
