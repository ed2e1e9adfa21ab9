/*
 * Drives with_retry and with_retry_verified through scripted outcomes in virtual time. A Script
 * plays the operation, and in the verified cases a second one plays the probe that tells whether a
 * failed call took effect after all. The waiter passed in the options records the pauses or
 * cancels during one. The tests then compare the result with the calls made, the pauses asked for
 * or the lines logged.
 */
#include "network/retry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace kendrivel::network {
namespace {

using std::chrono::milliseconds;
using Kind = NetworkErrorKind;

// Virtual time: waits are recorded, nothing sleeps.
class RecordedWaits final : public net::RetryWaiter {
 public:
  bool wait(milliseconds duration, const CancellationToken& cancel) override {
    waits.push_back(duration);
    // False tells the retry loop that the wait was cut short by a cancel; the duration is recorded
    // either way.
    return !cancel.is_cancelled();
  }
  std::vector<milliseconds> waits;
};

using testing::LogCapture;

// An operation that answers the scripted results in turn and counts its calls.
template <typename T>
struct Script {
  std::vector<Result<T>> answers;
  int calls = 0;
  // at() throws when the script runs out, so a call too many fails the test instead of going
  // unnoticed.
  Result<T> operator()() { return answers.at(static_cast<size_t>(calls++)); }
};

Error temporary() { return network_error(Kind::kTemporary, "503"); }

TEST(WithRetry, RepeatsOnlyTransientFailuresThreeTimesWithGrowingWaits) {
  {
    LogCapture log;
    RecordedWaits waits;
    Script<int> op{{std::unexpected(temporary()), std::unexpected(temporary()), 7}};
    // std::ref matters: a copied Script would count its calls in the copy, and op.calls would stay
    // 0 here.
    auto result = with_retry("stat", std::ref(op), {.waiter = &waits});
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 7);
    // The pause doubles from 500 ms to 1000 ms.
    EXPECT_THAT(waits.waits, ::testing::ElementsAre(milliseconds(500), milliseconds(1000)));
    EXPECT_THAT(log.lines(),
                ::testing::ElementsAre(
                    "warning network op 'stat' transient failure (attempt 1): Temporary network "
                    "error: 503",
                    "warning network op 'stat' transient failure (attempt 2): Temporary network "
                    "error: 503"));
  }
  {
    LogCapture log;
    RecordedWaits waits;
    const Error timed_out = network_error(Kind::kTimedOut, "third");
    // The three details differ so that the comparison shows which failure is returned: the last
    // one. Three attempts give only two pauses and two log lines, because nothing follows the
    // final attempt.
    Script<int> op{{std::unexpected(network_error(Kind::kTimedOut, "first")),
                    std::unexpected(network_error(Kind::kTimedOut, "second")),
                    std::unexpected(timed_out)}};
    auto result = with_retry("upload", std::ref(op), {.waiter = &waits});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), timed_out);
    EXPECT_EQ(op.calls, 3);
    EXPECT_EQ(waits.waits.size(), 2u);
    EXPECT_EQ(log.lines().size(), 2u);
  }
  {
    LogCapture log;
    RecordedWaits waits;
    // A rejected login is not transient, so the single answer is returned at once, with no pause
    // and no log line.
    Script<int> op{{std::unexpected(network_error(Kind::kAuthenticationFailed, "401"))}};
    EXPECT_FALSE(with_retry("stat", std::ref(op), {.waiter = &waits}));
    EXPECT_EQ(op.calls, 1);
    EXPECT_TRUE(waits.waits.empty());
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(WithRetryVerified, AsksTheProbeAfterEachTransientFailure) {
  {  // applied after all: success after one attempt and one wait
    LogCapture log;
    RecordedWaits waits;
    // A single answer is enough: once the probe says true, the operation is not called again. The
    // 500 ms pause comes before the probe.
    Script<void> op{{std::unexpected(temporary())}};
    Script<bool> probe{{true}};
    EXPECT_TRUE(with_retry_verified("rename", std::ref(op), std::ref(probe), {.waiter = &waits}));
    EXPECT_EQ(op.calls, 1);
    EXPECT_THAT(waits.waits, ::testing::ElementsAre(milliseconds(500)));
    EXPECT_EQ(log.lines().back(), "info network op 'rename' confirmed applied after transient failure");
  }
  {  // the probe fails: the operation's own failure is the answer
    LogCapture log;
    RecordedWaits waits;
    Script<void> op{{std::unexpected(temporary())}};
    // If the probe cannot tell, the operation is not repeated, as it may already have been
    // applied. The probe's own error goes only to the log.
    Script<bool> probe{{std::unexpected(network_error(Kind::kUnreachable, "down"))}};
    auto result = with_retry_verified("move_entry", std::ref(op), std::ref(probe), {.waiter = &waits});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), temporary());
    EXPECT_EQ(op.calls, 1);
    EXPECT_EQ(log.lines().back(),
              "warning network op 'move_entry' state probe failed after transient error: Cannot "
              "reach the server: down");
  }
  {  // never applied: three attempts, a wait after each, then the last failure
    RecordedWaits waits;
    Script<void> op{{std::unexpected(temporary()), std::unexpected(temporary()),
                     std::unexpected(network_error(Kind::kTimedOut, "last"))}};
    // One answer per attempt, the last included. Unlike with_retry, this variant also pauses after
    // the final attempt, here for 2000 ms, because that attempt too may have taken effect.
    Script<bool> probe{{false, false, false}};
    auto result = with_retry_verified("move_folder", std::ref(op), std::ref(probe), {.waiter = &waits});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "The operation timed out: last");
    EXPECT_EQ(op.calls, 3);
    EXPECT_THAT(waits.waits, ::testing::ElementsAre(milliseconds(500), milliseconds(1000),
                                                    milliseconds(2000)));
  }
  {  // cancelled during the wait: no probe, no further attempt, and cancelled is the answer
    CancellationToken cancel;
    // Plays a cancel that arrives in the middle of a pause: the token is cancelled inside wait(),
    // which then reports that it was cut short.
    struct CancellingWaits final : net::RetryWaiter {
      explicit CancellingWaits(CancellationToken to_cancel) : token(std::move(to_cancel)) {}
      bool wait(milliseconds, const CancellationToken&) override {
        token.cancel();
        return false;
      }
      CancellationToken token;
    } waits(cancel);
    Script<void> op{{std::unexpected(temporary())}};
    // The empty script would throw on any call, so the probe must not be asked.
    Script<bool> probe{{}};
    auto result = with_retry_verified("rename", std::ref(op), std::ref(probe),
                                      {.cancel = cancel, .waiter = &waits});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), net::cancelled_error());
    EXPECT_EQ(probe.calls, 0);
    EXPECT_EQ(op.calls, 1);
  }
  {  // a conflict is final without a probe
    RecordedWaits waits;
    // A conflict is a definite answer from the server, so there is no doubt for a probe to settle.
    Script<void> op{{std::unexpected(network_error(Kind::kConflict, "MOVE (HTTP 423)"))}};
    Script<bool> probe{{}};
    EXPECT_FALSE(with_retry_verified("rename", std::ref(op), std::ref(probe), {.waiter = &waits}));
    EXPECT_EQ(probe.calls, 0);
  }
}

}  // namespace
}  // namespace kendrivel::network
