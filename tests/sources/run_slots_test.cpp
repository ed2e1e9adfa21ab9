/*
 * Checks that a claim on a source's slot makes a second acquire for the same source wait until the
 * first claim is destroyed, while the slot of another source is granted at once.
 */
#include "sources/run_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kendrivel::sources {
namespace {

using namespace std::chrono_literals;

TEST(SourceRunSlots, SecondRunOfASourceWaitsForTheFirstOthersDoNot) {
  SourceRunSlots slots;
  std::atomic<bool> second_started = false;
  // Kept in an optional so that reset() can release the slot in the middle of the test.
  std::optional<SourceRunSlots::Claim> first(slots.acquire(1));
  { SourceRunSlots::Claim other_source = slots.acquire(2); }  // no wait: another source

  std::thread second([&] {
    SourceRunSlots::Claim claim = slots.acquire(1);
    second_started = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second_started);
  first.reset();
  second.join();
  EXPECT_TRUE(second_started);
  SourceRunSlots::Claim again = slots.acquire(1);  // released by the second run
}

}  // namespace
}  // namespace kendrivel::sources
