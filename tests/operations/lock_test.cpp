#include "operations/lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace kendrivel::operations {
namespace {

using std::chrono::milliseconds;

TEST(LockManager, CopiesShareTheOnePermit) {
  LockManager lock;
  LockManager copy = lock;
  {
    auto permit = lock.acquire();
    EXPECT_FALSE(copy.try_acquire(milliseconds(20)));
  }
  EXPECT_TRUE(copy.try_acquire(milliseconds(20)));
}

// Each waiter starts only once the one before it is known to wait, so the arrival order is
// fixed; the permit must then go to them in that order.
TEST(LockManager, ServesWaitersInTheOrderTheyArrived) {
  LockManager lock;
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  {
    auto held = lock.acquire();
    for (int i = 0; i < 6; ++i) {
      waiters.emplace_back([&, i] {
        auto permit = lock.acquire();
        std::lock_guard guard(mutex);
        order.push_back(i);
      });
      while (lock.waiting() != static_cast<size_t>(i + 1)) std::this_thread::yield();
    }
  }
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(LockManager, AWaiterThatGivesUpLeavesTheQueue) {
  LockManager lock;
  auto held = lock.acquire();
  EXPECT_FALSE(lock.try_acquire(milliseconds(5)));
  EXPECT_EQ(lock.waiting(), 0u);
}

}  // namespace
}  // namespace kendrivel::operations
