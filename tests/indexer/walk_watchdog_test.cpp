// The walk stall watchdog: the stall limit's setting, and telling a hung walk from a slow one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "indexer/walk_watchdog.h"
#include "support/temp_dir.h"
#include "util/blocking_pool.h"

namespace kendrivel::indexer {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::ScopedEnv;
using ::testing::StartsWith;

// Unset (nullopt) and empty both give 180, and so does any string here that is not, as a whole, a
// positive number: "5s" and " 5" are not cut down to 5, and the twenty nines overflow 64 bits. One
// leading plus is allowed, so "+30" gives 30 but "++5" gives 180.
TEST(WalkStallLimitTest, ReadsWholeSecondsAboveZeroAndFallsBackTo180) {
  struct Case {
    std::optional<std::string> value;
    int64_t seconds;
  };
  const Case cases[] = {
      {std::nullopt, 180}, {"", 180},   {"0", 180},  {"abc", 180},
      {"-5", 180},         {" 5", 180}, {"5s", 180}, {"99999999999999999999", 180},
      {"++5", 180},        {"+30", 30}, {"5", 5},    {"007", 7},
  };
  for (const Case& c : cases) {
    // The variable changes on every pass, so walk_stall_limit() has to read it on each call; a
    // value cached from the first case would still be 180 when "+30" is due.
    ScopedEnv env("KENDRIVEL_WALK_STALL_SECS", c.value);
    EXPECT_EQ(walk_stall_limit().count(), c.seconds) << c.value.value_or("<unset>");
  }
}

TEST(WalkStallLimitTest, TheStallTextCarriesTheLimit) {
  EXPECT_EQ(walk_stall_message(180s),
            "Indexing stalled: no filesystem progress for 180s. A file or folder under this "
            "source may be locked, offline, or inaccessible.");
}

// A walk that makes progress every 20 ms until `duration` has passed by the clock, however late a
// loaded machine wakes it.
void beat_for(WalkProgress& progress, std::chrono::milliseconds duration) {
  // The clock is checked before each sleep, so the walk lasts at least `duration` and may overrun
  // it by one late sleep. At 2 s that is about 100 beats on an idle machine and fewer on a busy
  // one.
  for (const auto until = std::chrono::steady_clock::now() + duration;
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    progress.fetch_add(1);
  }
}

// Members are destroyed in reverse order, progress_ before pool_, so a task that holds progress_
// by reference must be over when its test ends.
class CheckWalkStallTest : public ::testing::Test {
 protected:
  BlockingPool pool_;
  WalkProgress progress_{0};
  CancellationToken walk_token_;
};

TEST_F(CheckWalkStallTest, AWalkThatKeepsBeatingIsNeverCalledStalledHoweverLongItTakes) {
  // The limit is fifty beats long, so that a starved runner's late beat is no stall.
  StallWatchdog watchdog(progress_, 1s, 20ms);
  auto walk = pool_.submit([&]() -> Result<int> {
    beat_for(progress_, 2s);  // twice the limit
    return 7;
  });
  auto result = check_walk_stall(walk, watchdog, walk_token_);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 7);
  EXPECT_FALSE(walk_token_.is_cancelled());
}

TEST_F(CheckWalkStallTest, AHungWalkFailsWithTheStallTextAndIsCancelled) {
  StallWatchdog watchdog(progress_, 150ms, 20ms);
  // The copy shares its state with walk_token_, so the cancel made inside check_walk_stall ends
  // the loop below. The task owns its copy and needs nothing from the fixture. It never touches
  // progress_, which is what makes it look hung.
  CancellationToken token = walk_token_;
  auto walk = pool_.submit([token]() -> Result<int> {
    while (!token.is_cancelled()) std::this_thread::sleep_for(5ms);
    return fail("the walk saw its cancellation");
  });
  // Read after the watchdog is built, so a stall counted from the watchdog's construction could
  // come in just under the 150 ms checked below.
  auto started = std::chrono::steady_clock::now();
  auto result = check_walk_stall(walk, watchdog, walk_token_);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), StartsWith("Indexing stalled: no filesystem progress"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
  EXPECT_TRUE(walk_token_.is_cancelled());
  // The walk, told to stop, ends on its own.
  EXPECT_EQ(walk.wait_for(5s), std::future_status::ready);
}

TEST_F(CheckWalkStallTest, PassesTheWalksOwnFailureThroughAndReportsAnAbnormalEnd) {
  // One watchdog serves both walks. An error the walk returns keeps its text, while a thrown
  // exception is turned into an error with "Walk task failed: " in front. Neither cancels the
  // token, since the walk has already ended.
  StallWatchdog watchdog(progress_, 1s, 20ms);
  auto failed = pool_.submit([]() -> Result<int> { return fail("walk failed on its own"); });
  auto result = check_walk_stall(failed, watchdog, walk_token_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "walk failed on its own");

  auto crashed = pool_.submit([]() -> Result<int> { throw std::runtime_error("worker died"); });
  result = check_walk_stall(crashed, watchdog, walk_token_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Walk task failed: worker died");
  EXPECT_FALSE(walk_token_.is_cancelled());
}

class RecvWalkMessageTest : public ::testing::Test {
 protected:
  WalkProgress progress_{0};
  CancellationToken walk_token_;
};

TEST_F(RecvWalkMessageTest, QueuedChunksComeBackAtOnceEvenAfterTheWalkHung) {
  BoundedQueue<int> chunks(4);
  chunks.send(1);
  chunks.send(2);
  // Nobody beats progress_ in this test, so each 150 ms sleep outlasts the 100 ms limit before the
  // next wait begins.
  StallWatchdog watchdog(progress_, 100ms, 20ms);
  // Time spent between waits (writing the previous chunk) is not held against the walk.
  std::this_thread::sleep_for(150ms);
  auto first = recv_walk_message(chunks, watchdog, walk_token_);
  std::this_thread::sleep_for(150ms);
  auto second = recv_walk_message(chunks, watchdog, walk_token_);
  ASSERT_EQ(first.kind, WalkMessage<int>::Kind::kChunk);
  ASSERT_EQ(second.kind, WalkMessage<int>::Kind::kChunk);
  EXPECT_EQ(*first.chunk + *second.chunk, 3);

  // The queue is now empty and its senders were never closed, so only the stall limit can end this
  // wait.
  auto third = recv_walk_message(chunks, watchdog, walk_token_);
  EXPECT_EQ(third.kind, WalkMessage<int>::Kind::kStalled);
  EXPECT_TRUE(walk_token_.is_cancelled());
}

TEST_F(RecvWalkMessageTest, ASlowChunkWithABeatingWalkIsWaitedForAndTheEndIsSeen) {
  BoundedQueue<int> chunks(4);
  // Declared after the queue and therefore destroyed before it, as the posted task uses the queue
  // by reference.
  BlockingPool pool;
  pool.post([&] {
    beat_for(progress_, 1500ms);  // for one chunk, with a limit of 1 s
    // Sent before the senders close, so the receiver must get the 5 first and see the end only on
    // its next call.
    chunks.send(5);
    chunks.close_senders();
  });
  StallWatchdog watchdog(progress_, 1s, 20ms);
  auto chunk = recv_walk_message(chunks, watchdog, walk_token_);
  ASSERT_EQ(chunk.kind, WalkMessage<int>::Kind::kChunk);
  EXPECT_EQ(*chunk.chunk, 5);
  auto end = recv_walk_message(chunks, watchdog, walk_token_);
  EXPECT_EQ(end.kind, WalkMessage<int>::Kind::kEnd);
  EXPECT_FALSE(walk_token_.is_cancelled());
}

}  // namespace
}  // namespace kendrivel::indexer
