#include "persistence/wal_checkpointer.h"

#include <spdlog/spdlog.h>

namespace kendrivel::persistence {

Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::start(const std::filesystem::path& file,
                                                                Connection& writer,
                                                                int frames_per_checkpoint) {
  auto connection = Connection::open(file);
  if (!connection) return std::unexpected(connection.error());
  std::unique_ptr<WalCheckpointer> checkpointer(
      new WalCheckpointer(std::move(*connection), frames_per_checkpoint));
  // Replaces the writer's automatic checkpoint, which SQLite runs through the same hook.
  sqlite3_wal_hook(writer.handle(), &WalCheckpointer::on_commit, checkpointer.get());
  return checkpointer;
}

WalCheckpointer::WalCheckpointer(Connection connection, int frames_per_checkpoint)
    : connection_(std::move(connection)),
      frames_per_checkpoint_(frames_per_checkpoint),
      thread_([this](std::stop_token stop) { run(stop); }) {}

WalCheckpointer::~WalCheckpointer() {
  thread_.request_stop();
  thread_.join();
}

int WalCheckpointer::on_commit(void* self, sqlite3* writer, const char* schema, int frames) {
  auto* checkpointer = static_cast<WalCheckpointer*>(self);
  if (frames >= 4 * checkpointer->frames_per_checkpoint_) {
    sqlite3_wal_checkpoint_v2(writer, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (frames >= checkpointer->frames_per_checkpoint_) {
    std::lock_guard lock(checkpointer->mutex_);
    checkpointer->requested_ = true;
    checkpointer->wake_.notify_one();
  }
  return SQLITE_OK;
}

void WalCheckpointer::run(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [&] { return requested_; })) return;
      requested_ = false;
    }
    int rc = sqlite3_wal_checkpoint_v2(connection_.handle(), "main", SQLITE_CHECKPOINT_PASSIVE,
                                       nullptr, nullptr);
    // Busy: another checkpoint (the maintenance's) is running; the next commit asks again.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
      spdlog::warn("WAL checkpoint failed: {}", sqlite3_errmsg(connection_.handle()));
    }
  }
}

}  // namespace kendrivel::persistence
