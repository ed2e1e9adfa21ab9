// The checkpointer on a real catalogue file: a writer that commits past the threshold has its
// log copied back into the database file by the checkpointer's task, and the log restarts
// instead of growing.
#include "persistence/wal_checkpointer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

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
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(insert->run());
    largest_log = std::max(largest_log, fs::file_size(fs::path(file.string() + "-wal")));
    std::this_thread::sleep_for(1ms);  // room for the checkpointer, as between a run's chunks
  }
  // 600 commits of about 2 frames each; the log restarts after each checkpoint, so it never
  // holds more than the frames committed since the writer last asked (at most 4 x 20 frames
  // before the writer would checkpoint itself).
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (database_size() < size_before + 600 * 3000 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(insert->run());
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(database_size(), size_before + 600 * 3000);
  EXPECT_LT(largest_log, uintmax_t{100} * 4200);
  *insert = Statement();
  *writer = Connection();
}

}  // namespace
}  // namespace kendrivel::persistence
