// The checkpointer on a real catalogue file: a writer that commits past the threshold has its
// log copied back into the database file by the checkpointer's task, and the log restarts
// instead of growing.
#include "persistence/wal_checkpointer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace kendrivel::persistence {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WalCheckpointer, CopiesTheLogBackSoThatItRestartsInsteadOfGrowing) {
  testing::TempDir dir;
  TaskRunner runner;  // outlives the checkpointer
  const fs::path file = dir / "catalogue.db";
  auto writer = Connection::open(file);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->execute_batch(
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; CREATE TABLE t (b BLOB);"));
  auto checkpointer = WalCheckpointer::start(file, *writer, runner, 20);
  ASSERT_TRUE(checkpointer) << checkpointer.error().message();
  const auto database_size = [&] { return fs::file_size(file); };
  const auto size_before = database_size();

  auto insert = writer->prepare("INSERT INTO t (b) VALUES (zeroblob(3000))");
  ASSERT_TRUE(insert);
  uintmax_t largest_log = 0;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(insert->run());
    largest_log = std::max(largest_log, fs::file_size(fs::path(file.string() + "-wal")));
    std::this_thread::sleep_for(1ms);  // room for the checkpointer, as between a run's chunks
  }
  // 2,000 commits of about 2 frames each, 4,000 frames without checkpoints; the log restarts
  // after each checkpoint, so it holds the frames committed since the writer last asked and
  // those committed while the checkpoint ran (the writer's own one, at 4 x 20 frames, finds the
  // checkpoint task's under way and leaves the log to it): a few hundred, more while a loaded
  // machine keeps the checkpoint's thread waiting, and never the whole run's.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (database_size() < size_before + 2000 * 3000 &&
         std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(insert->run());
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(database_size(), size_before + 2000 * 3000);
  EXPECT_LT(largest_log, uintmax_t{2000} * 4200);
  *insert = Statement();
  *writer = Connection();
}

TEST(WalCheckpointer, CopiesBackALogThatTheWriterLeavesToIt) {
  testing::TempDir dir;
  TaskRunner runner;
  const fs::path file = dir / "catalogue.db";
  auto writer = Connection::open(file);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->execute_batch(
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; CREATE TABLE t (b BLOB);"));
  *writer = Connection();
  // As the catalogue opens: the writer set up and closed; the checkpointer on a connection of
  // its own that has read nothing yet.
  writer = Connection::open(file);
  ASSERT_TRUE(writer);
  auto checkpointer = WalCheckpointer::start(file, *writer, runner, 20);
  ASSERT_TRUE(checkpointer) << checkpointer.error().message();
  const auto size_before = fs::file_size(file);
  // One commit of about 40 frames: past the threshold, under the 80 at which the writer would
  // copy the log back itself; and no commit after it to ask again.
  ASSERT_TRUE(writer->execute_batch(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
      "INSERT INTO t SELECT zeroblob(3000) FROM n"));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (fs::file_size(file) < size_before + 40 * 3000 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(fs::file_size(file), size_before + 40 * 3000);
  *writer = Connection();
}

// The log's checkpoint sequence number (the fourth word of its header, big-endian), which
// SQLite counts up each time it starts the log again from its beginning; 0 before the first
// frame is written.
uint32_t log_restarts(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  unsigned char header[16] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  return uint32_t{header[12]} << 24 | uint32_t{header[13]} << 16 | uint32_t{header[14]} << 8 |
         uint32_t{header[15]};
}

// Readers one after another, always some of them in the log, as the window's reads during an
// index run: a passive checkpoint never reaches the log's end past them, and SQLite starts the
// log again only once it has; the writer's restart waits the moment their reads take. Without
// it the log grows for as long as the writes go on; with it the log starts again and again.
// How many frames it reaches first depends on how long a loaded machine keeps a reader from
// finishing, so the test waits for the restarts rather than bounding the log's size.
TEST(WalCheckpointer, KeepsTheLogBoundedWhileReadersAreAlwaysInIt) {
  testing::TempDir dir;
  TaskRunner runner;
  const fs::path file = dir / "catalogue.db";
  const fs::path log = file.string() + "-wal";
  auto writer = Connection::open(file);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->execute_batch(
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA busy_timeout = 5000; "
      "CREATE TABLE t (b BLOB); INSERT INTO t VALUES (zeroblob(10));"));
  auto checkpointer = WalCheckpointer::start(file, *writer, runner, 20);
  ASSERT_TRUE(checkpointer) << checkpointer.error().message();

  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 6; ++r) {
    readers.emplace_back([&, r] {
      auto reader = Connection::open(file);
      ASSERT_TRUE(reader);
      std::this_thread::sleep_for(std::chrono::microseconds(300 * r));  // staggered
      while (writing) {
        ASSERT_TRUE(reader->execute_batch("BEGIN; SELECT count(*) FROM t;"));
        std::this_thread::sleep_for(2ms);  // a short read's snapshot
        ASSERT_TRUE(reader->execute_batch("COMMIT;"));
        ++reads;
      }
    });
  }
  auto insert = writer->prepare("INSERT INTO t (b) VALUES (zeroblob(3000))");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->run());
  const uint32_t restarts_before = log_restarts(log);
  // Commits of about 2 frames each; one restart every 80 frames while the readers leave in
  // time, further apart while they stay longer.
  constexpr uint32_t kRestarts = 5;
  int commits = 1;
  uintmax_t largest_log = 0;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while ((log_restarts(log) - restarts_before < kRestarts || reads < 100) &&
         std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(insert->run());
    ++commits;
    largest_log = std::max(largest_log, fs::file_size(log));
  }
  const uint32_t restarts = log_restarts(log) - restarts_before;
  writing = false;
  for (auto& reader : readers) reader.join();
  EXPECT_GE(reads.load(), 100);
  EXPECT_GE(restarts, kRestarts) << "the log started again " << restarts << " times in "
                                 << commits << " commits, " << reads << " reads, and grew to "
                                 << largest_log << " bytes";
  *insert = Statement();
  *writer = Connection();
}

}  // namespace
}  // namespace kendrivel::persistence
