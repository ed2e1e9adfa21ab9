// The annotated mutexes: a condition variable waited on under a MutexLock wakes on its
// predicate, times out, and gives the lock back held (also when the predicate throws); a lock let
// go inside its scope is not released twice; readers share a SharedMutex and a writer excludes
// them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "util/mutex.h"

namespace kendrivel {
namespace {

using namespace std::chrono_literals;

struct Flag {
  Mutex mutex;
  CondVar changed;
  bool set GUARDED_BY(mutex) = false;
};

TEST(MutexTest, AWaitEndsWhenItsPredicateHoldsAndATimedWaitEndsWithoutIt) {
  Flag flag;
  std::thread setter([&] {
    MutexLock lock(flag.mutex);
    flag.set = true;
    flag.changed.notify_all();
  });
  {
    MutexLock lock(flag.mutex);
    flag.changed.wait(lock, [&]() REQUIRES(flag.mutex) { return flag.set; });
    EXPECT_TRUE(flag.set);
    flag.set = false;
    EXPECT_FALSE(
        flag.changed.wait_for(lock, 1ms, [&]() REQUIRES(flag.mutex) { return flag.set; }));
  }
  setter.join();
  // Held after each wait: another thread can take it only once the scope has ended.
  EXPECT_TRUE(flag.mutex.try_lock());
  flag.mutex.unlock();
}

TEST(MutexTest, APredicateThatThrowsLeavesTheLockHeldByItsScopeAlone) {
  Flag flag;
  {
    MutexLock lock(flag.mutex);
    EXPECT_THROW(flag.changed.wait(lock, []() -> bool { throw std::runtime_error("predicate"); }),
                 std::runtime_error);
    std::atomic<bool> taken = false;
    std::thread other([&] {
      taken = flag.mutex.try_lock();
      if (taken) flag.mutex.unlock();
    });
    other.join();
    EXPECT_FALSE(taken) << "the wait let the lock go";
  }
  EXPECT_TRUE(flag.mutex.try_lock()) << "the scope did not let the lock go";
  flag.mutex.unlock();
}

TEST(MutexTest, ALockLetGoInsideItsScopeIsNotLetGoAgainAtItsEnd) {
  Mutex mutex;
  {
    MutexLock lock(mutex);
    lock.unlock();
    // Another holder while the scope's lock is let go; the scope's end must not release it.
    mutex.lock();
  }
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
  {
    MutexLock lock(mutex);
    lock.unlock();
    lock.lock();
  }
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(MutexTest, ReadersShareTheSharedMutexAndAWriterWaitsForThem) {
  SharedMutex mutex;
  std::atomic<bool> written = false;
  std::thread writer;
  {
    ReaderLock first(mutex);
    std::thread second_reader([&] { ReaderLock second(mutex); });
    second_reader.join();  // would never end if readers excluded one another
    writer = std::thread([&] {
      WriterLock lock(mutex);
      written = true;
    });
    std::this_thread::yield();
    EXPECT_FALSE(written);
  }
  writer.join();
  EXPECT_TRUE(written);
}

}  // namespace
}  // namespace kendrivel
