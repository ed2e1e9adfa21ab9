#include "operations/lock.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kendrivel::operations
