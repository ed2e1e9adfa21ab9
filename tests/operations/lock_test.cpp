#include "operations/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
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

// A waiter says once that it waits, and a cancel of its operation takes it out of the queue
// without the permit, so the one behind it gets the permit next.
TEST(LockManager, ACancelledWaiterLeavesWithoutThePermitAndTheNextOneGetsIt) {
  LockManager lock;
  const auto cancelled = lock.operations().add("op_1");
  const auto behind = lock.operations().add("op_2");
  std::atomic<int> told_waiting{0};
  std::optional<bool> cancelled_got_permit;
  std::atomic<bool> behind_got_permit{false};
  std::thread first, second;
  {
    auto held = lock.acquire();
    first = std::thread([&] {
      cancelled_got_permit =
          lock.acquire(cancelled.token(), [&] { ++told_waiting; }).has_value();
    });
    while (lock.waiting() != 1) std::this_thread::yield();
    second = std::thread([&] {
      behind_got_permit = lock.acquire(behind.token(), [&] { ++told_waiting; }).has_value();
    });
    while (lock.waiting() != 2) std::this_thread::yield();
    EXPECT_TRUE(lock.operations().cancel("op_1"));
    first.join();
    EXPECT_EQ(cancelled_got_permit, false);
    EXPECT_FALSE(behind_got_permit);
  }
  second.join();
  EXPECT_TRUE(behind_got_permit);
  EXPECT_EQ(told_waiting, 2);
  // A permit free at once is taken without a word of waiting.
  const auto quick = lock.operations().add("op_3");
  EXPECT_TRUE(lock.acquire(quick.token(), [&] { ++told_waiting; }));
  EXPECT_EQ(told_waiting, 2);
}

TEST(OperationRegistry, CancelsEveryOperationOfTheIdAndOnlyWhileItRuns) {
  OperationRegistry registry;
  std::optional<OperationRegistry::Entry> first = registry.add("op_7");
  const auto twin = registry.add("op_7");
  const auto other = registry.add("op_70");
  EXPECT_FALSE(registry.cancel("op_unknown"));
  EXPECT_TRUE(registry.cancel("op_7"));
  EXPECT_TRUE(first->token().is_cancelled());
  EXPECT_TRUE(twin.token().is_cancelled());
  EXPECT_FALSE(other.token().is_cancelled());
  first.reset();
  EXPECT_TRUE(registry.cancel("op_7"));  // the twin still runs
  EXPECT_FALSE(registry.cancel("op_"));
}

}  // namespace
}  // namespace kendrivel::operations
