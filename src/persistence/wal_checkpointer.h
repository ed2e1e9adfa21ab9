// Copies the catalogue's write-ahead log back into the database file on a thread of its own, so
// that the writer's commits never wait for it. The writer's commit hook asks for a checkpoint
// once the log holds `frames_per_checkpoint` frames; the checkpointer runs a passive one (it
// never waits for readers or the writer) on a connection of its own. Should the log still grow
// to four times that size, the writer checkpoints it itself, as SQLite's own automatic
// checkpoint would.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "persistence/sqlite.h"

namespace kendrivel::persistence {

inline constexpr int kFramesPerCheckpoint = 10000;

class WalCheckpointer {
 public:
  // Opens the checkpointer's connection and takes over the writer's automatic checkpoints. The
  // writer connection must be closed before the checkpointer ends.
  static Result<std::unique_ptr<WalCheckpointer>> start(
      const std::filesystem::path& file, Connection& writer,
      int frames_per_checkpoint = kFramesPerCheckpoint);
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

 private:
  WalCheckpointer(Connection connection, int frames_per_checkpoint);
  static int on_commit(void* self, sqlite3* writer, const char* schema, int frames);
  void run(std::stop_token stop);

  Connection connection_;
  const int frames_per_checkpoint_;
  std::mutex mutex_;  // guards requested_
  std::condition_variable_any wake_;
  bool requested_ = false;
  std::jthread thread_;
};

}  // namespace kendrivel::persistence
