// The blocking pool: results and failures through futures, growth when every thread is busy,
// draining at destruction and idle threads leaving.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "util/blocking_pool.h"

namespace kendrivel {
namespace {

using namespace std::chrono_literals;

TEST(BlockingPoolTest, SubmitGivesTheResultOrRethrowsTheFailure) {
  BlockingPool pool;
  auto value = pool.submit([] { return 42; });
  auto failure = pool.submit([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(value.get(), 42);
  EXPECT_THROW(failure.get(), std::runtime_error);
}

TEST(BlockingPoolTest, ATaskThatWaitsForTasksItPostedDoesNotStarveThePool) {
  BlockingPool pool;
  // Each level waits for the next; with a fixed pool of fewer threads than levels this hangs.
  std::function<int(int)> nest = [&](int depth) -> int {
    if (depth == 0) return 0;
    // Each level blocks in get() on a pool thread until its child finishes. The outer submit runs
    // nest(20) and the chain goes down to nest(0), so 21 threads are held at the deepest point.
    return pool.submit([&, depth] { return nest(depth - 1); }).get() + 1;
  };
  auto result = pool.submit([&] { return nest(20); });
  // The bounded wait makes starvation a failed assertion before get() could block on it.
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), 20);
}

TEST(BlockingPoolTest, DestructionRunsWhatIsQueuedAndWhatThoseTasksPost) {
  std::atomic<int> ran = 0;
  {
    // The pool is declared after the counter and in an inner scope, so its destructor has finished
    // before the count is read.
    BlockingPool pool({.max_threads = 1});
    for (int i = 0; i < 50; ++i) {
      pool.post([&] {
        ++ran;
        // This may run while the destructor is already draining. 50 outer tasks and the 50 they
        // post make 100.
        pool.post([&] { ++ran; });
      });
    }
  }
  EXPECT_EQ(ran.load(), 100);
}

TEST(BlockingPoolTest, AnEscapingExceptionLeavesThePoolWorking) {
  BlockingPool pool({.max_threads = 1});
  // post() hands back no future that could carry the exception, so it escapes the task on a pool
  // thread.
  pool.post([] { throw std::runtime_error("escaped"); });
  EXPECT_EQ(pool.submit([] { return 7; }).get(), 7);
}

TEST(BlockingPoolTest, IdleThreadsLeaveAndNewOnesComeWhenNeeded) {
  BlockingPool pool({.max_threads = 8, .idle_timeout = 50ms});
  std::latch all_running(4);
  std::latch release(1);
  std::vector<std::future<void>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(pool.submit([&] {
      all_running.count_down();
      release.wait();
    }));
  }
  // Each task blocks on release after counting down, so this returns once four tasks are running
  // at the same time, which takes four threads.
  all_running.wait();
  EXPECT_EQ(pool.thread_count(), 4u);
  release.count_down();
  for (auto& f : busy) f.get();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Threads leave in their own time after the 50 ms timeout, so the count is polled, for at most 5
  // s.
  while (pool.thread_count() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_EQ(pool.submit([] { return 1; }).get(), 1);
}

}  // namespace
}  // namespace kendrivel
