#include "util/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kendrivel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TaskRunner, DelayedTasksRunInDueOrderAndNeverEarly) {
  TaskRunner runner;
  std::mutex mutex;
  std::vector<std::pair<int, Clock::duration>> ran;
  const auto posted = Clock::now();
  std::promise<void> last;
  auto record = [&](int n) {
    std::lock_guard lock(mutex);
    ran.emplace_back(n, Clock::now() - posted);
  };
  runner.post_delayed(120ms, [&] {
    record(3);
    last.set_value();
  });
  runner.post_delayed(60ms, [&] { record(2); });
  runner.post([&] { record(1); });
  ASSERT_EQ(last.get_future().wait_for(5s), std::future_status::ready);

  std::lock_guard lock(mutex);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0].first, 1);
  EXPECT_EQ(ran[1].first, 2);
  EXPECT_EQ(ran[2].first, 3);
  EXPECT_GE(ran[1].second, 60ms);
  EXPECT_GE(ran[2].second, 120ms);
}

TEST(TaskRunner, GoingAwayDropsWhatIsNotDueAndWaitsForWhatRuns) {
  std::atomic<bool> delayed_ran = false;
  std::atomic<bool> posted_done = false;
  auto held = std::make_shared<int>(0);
  {
    TaskRunner runner;
    runner.post_delayed(10s, [&, held] { delayed_ran = true; });
    runner.post([&] {
      std::this_thread::sleep_for(50ms);
      posted_done = true;
    });
  }
  EXPECT_TRUE(posted_done);
  EXPECT_FALSE(delayed_ran);
  EXPECT_EQ(held.use_count(), 1) << "the dropped task released what it held";
}

TEST(Sequence, RunsItsTasksOneAtATimeInOrder) {
  TaskRunner runner;
  Sequence sequence(runner);
  std::vector<int> order;  // only the sequence's tasks touch it, one at a time
  std::atomic<int> inside = 0;
  std::atomic<bool> overlapped = false;
  std::promise<void> done;
  constexpr int kTasks = 50;
  for (int i = 0; i < kTasks; ++i) {
    sequence.post([&, i] {
      if (++inside > 1) overlapped = true;
      if (i % 10 == 0) std::this_thread::sleep_for(2ms);
      order.push_back(i);
      --inside;
      if (i == kTasks - 1) done.set_value();
    });
  }
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), static_cast<size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[i], i);
}

TEST(RepeatingTask, FollowsItsPlanSurvivesThrowsAndStopsWithItsHandle) {
  TaskRunner runner;
  std::atomic<int> runs = 0;
  const auto started = Clock::now();
  std::atomic<int64_t> first_ms = -1;
  {
    RepeatingTask task(runner, 40ms, 10ms, [&] {
      if (runs++ == 0) {
        first_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        throw std::runtime_error("disk I/O error");
      }
    });
    for (int i = 0; i < 500 && runs < 4; ++i) std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(runs, 4);
  EXPECT_GE(first_ms, 40);
  const int after_stop = runs;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs, after_stop);
}

}  // namespace
}  // namespace kendrivel
