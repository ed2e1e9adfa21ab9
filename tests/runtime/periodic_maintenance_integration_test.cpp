/*
 * Runs the periodic maintenance task with short delays and a callback in place of the usual work,
 * then checks its first delay, its survival of failed runs and its stop. The returned task object
 * controls the lifetime: leaving its scope ends the runs.
 */
#include "runtime/periodic_maintenance.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/temp_dir.h"

namespace kendrivel::runtime {
namespace {

using namespace std::chrono_literals;

TEST(PeriodicMaintenance, FailingRunsDoNotStopLaterOnes) {
  testing::TempDir dir;
  auto db = persistence::Database::open(dir / "kendrivel.db");
  ASSERT_TRUE(db);
  TaskRunner runner;
  std::atomic<int> runs = 0;
  const auto started = std::chrono::steady_clock::now();
  // Stays at -1 if no run happens, which then fails the check against 60.
  std::atomic<int64_t> first_ms = -1;
  {
    auto task = run_periodic_db_maintenance(
        runner, *db, {.first = 60ms, .interval = 20ms},
        [&](const persistence::Database&) -> Status {
          if (runs++ == 0) {
            first_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
          }
          // Odd runs fail and even ones succeed: runs is already 1 during the first, so reaching 4
          // means going on after the failures of runs 1 and 3.
          if (runs % 2 == 1) return std::unexpected(Error("disk I/O error"));
          return {};
        });
    for (int i = 0; i < 200 && runs < 4; ++i) std::this_thread::sleep_for(10ms);
  }  // asking the task to stop ends it at once
  EXPECT_GE(runs, 4);
  EXPECT_GE(first_ms, 60);
  const int after_stop = runs;
  // Three intervals of 20 ms, long enough for a task still alive to show another run.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(runs, after_stop);
}

TEST(PeriodicMaintenance, RealMaintenanceRunsOnTheCatalogue) {
  testing::TempDir dir;
  auto db = persistence::Database::open(dir / "kendrivel.db");
  ASSERT_TRUE(db);
  TaskRunner runner;
  std::atomic<bool> ran = false;
  // The hour-long interval leaves room for just one run during the wait of about a second.
  auto task = run_periodic_db_maintenance(
      runner, *db, {.first = 1ms, .interval = 1h}, [&](const persistence::Database& d) {
        auto status = Status();
        status = d.with_writer(
            [](persistence::Connection& c) { return c.execute_batch("PRAGMA optimize;"); });
        ran = status.has_value();
        return status;
      });
  for (int i = 0; i < 200 && !ran; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kendrivel::runtime
