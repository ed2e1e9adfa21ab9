// The retry policy: what each answer means, how long a server may make us wait, and that a
// cancel ends the retries and their waits at once.
#include "net/retry_policy.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kendrivel::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Kind = RetryVerdict::Kind;

// 2026-12-17 22:00:00 UTC.
const auto kNow = std::chrono::system_clock::from_time_t(1797544800);

TEST(RetryPolicy, EachAnswerIsFinalRepeatedOrWaitedFor) {
  struct Case {
    const char* name;
    int status;
    std::optional<std::string> retry_after_header;
    RetryVerdict verdict;
  };
  const Case cases[] = {
      {"401", 401, std::nullopt, RetryVerdict::final_answer()},
      {"403", 403, std::nullopt, RetryVerdict::final_answer()},
      {"404", 404, std::nullopt, RetryVerdict::final_answer()},
      {"409", 409, std::nullopt, RetryVerdict::final_answer()},
      {"403 with Retry-After", 403, "5", RetryVerdict::final_answer()},
      {"429 alone", 429, std::nullopt, RetryVerdict::retry()},
      {"429 seconds", 429, "7", RetryVerdict::wait_then_retry(seconds(7))},
      {"429 HTTP-date", 429, "Thu, 17 Dec 2026 22:01:30 GMT",
       RetryVerdict::wait_then_retry(seconds(90))},
      {"429 RFC 850 date", 429, "Thursday, 17-Dec-26 22:00:10 GMT",
       RetryVerdict::wait_then_retry(seconds(10))},
      {"429 asctime date", 429, "Thu Dec 17 22:00:04 2026",
       RetryVerdict::wait_then_retry(seconds(4))},
      {"429 date already past", 429, "Thu, 17 Dec 2026 21:00:00 GMT",
       RetryVerdict::wait_then_retry(seconds(0))},
      {"429 no wait", 429, "0", RetryVerdict::wait_then_retry(seconds(0))},
      {"429 unreadable", 429, "soon", RetryVerdict::retry()},
      {"429 plus sign", 429, "+7", RetryVerdict::wait_then_retry(seconds(7))},
      {"429 bare plus", 429, "+", RetryVerdict::retry()},
      {"429 blank inside", 429, "1 2", RetryVerdict::retry()},
      {"429 date without zone", 429, "Thu, 17 Dec 2026 22:01:30", RetryVerdict::retry()},
      {"429 impossible date", 429, "Thu, 32 Dec 2026 22:01:30 GMT", RetryVerdict::retry()},
      {"429 fraction", 429, "1.5", RetryVerdict::retry()},
      {"429 negative", 429, "-3", RetryVerdict::retry()},
      {"429 huge", 429, "18446744073709551616", RetryVerdict::retry()},
      // Beyond the year 2262 a date is past what a time point of the clock holds.
      {"429 date centuries away", 429, "Sun Nov  6 08:47:19 9394",
       RetryVerdict::wait_then_retry(seconds(234305599639 - 1797544800))},
      {"500", 500, std::nullopt, RetryVerdict::retry()},
      {"502", 502, std::nullopt, RetryVerdict::retry()},
      {"503 alone", 503, std::nullopt, RetryVerdict::retry()},
      {"503 seconds", 503, "2", RetryVerdict::wait_then_retry(seconds(2))},
      {"504", 504, std::nullopt, RetryVerdict::retry()},
      {"501", 501, std::nullopt, RetryVerdict::final_answer()},
  };
  for (const Case& c : cases) {
    Headers headers;
    if (c.retry_after_header) headers.push_back({"Retry-After", *c.retry_after_header});
    EXPECT_EQ(classify_http_status(c.status, retry_after(headers, kNow)), c.verdict) << c.name;
  }
  // A wait to a date is rounded up to whole seconds from a moment within a second.
  const Headers in_ninety{{"Retry-After", "Thu, 17 Dec 2026 22:01:30 GMT"}};
  EXPECT_EQ(retry_after(in_ninety, kNow + milliseconds(500)), seconds(90));
  EXPECT_EQ(retry_after(in_ninety, kNow + seconds(90) + milliseconds(1)), seconds(0));
}

TEST(RetryPolicy, AFailedExchangeIsRepeatedOnlyWhenTheConnectionFailed) {
  const std::pair<ErrorCode, Kind> cases[] = {
      {ErrorCode::kDataLoss, Kind::kRetry},          // cut mid-answer
      {ErrorCode::kUnavailable, Kind::kRetry},       // refused
      {ErrorCode::kDeadlineExceeded, Kind::kRetry},  // stalled
      {ErrorCode::kCancelled, Kind::kFinal},
      {ErrorCode::kFailedPrecondition, Kind::kFinal},  // certificate
      {ErrorCode::kInternal, Kind::kFinal},
  };
  for (auto [code, kind] : cases) {
    EXPECT_EQ(retry_verdict(Error(code, "x")).kind, kind) << static_cast<int>(code);
  }
}

// A remote failure decides by its remedy whatever its code: an unreachable server that is not
// worth repeating stays final, a refused token is never repeated, a busy answer waits.
TEST(RetryPolicy, ARemoteFailureIsRepeatedOnlyWhenItSaysItIsTransient) {
  using Remedy = RemoteFailure::Remedy;
  const struct {
    ErrorCode code;
    RemoteFailure remote;
    RetryVerdict verdict;
  } cases[] = {
      {ErrorCode::kUnavailable, {Remedy::kNone, 0, {}}, RetryVerdict::final_answer()},
      {ErrorCode::kPermissionDenied, {Remedy::kSignIn, 401, {}}, RetryVerdict::final_answer()},
      {ErrorCode::kFailedPrecondition, {Remedy::kTrustCertificate, 0, {}},
       RetryVerdict::final_answer()},
      {ErrorCode::kInternal, {Remedy::kRetry, 500, {}}, RetryVerdict::retry()},
      {ErrorCode::kUnavailable, {Remedy::kRetry, 429, seconds(7)},
       RetryVerdict::wait_then_retry(seconds(7))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_verdict(Error(c.code, "x", c.remote)), c.verdict) << c.remote.http_status;
  }
}

// Records the pauses instead of waiting; cancels the token at the pause it is told to.
class RecordingWaiter final : public RetryWaiter {
 public:
  explicit RecordingWaiter(std::optional<size_t> cancel_at = std::nullopt, CancellationToken* token = nullptr)
      : cancel_at_(cancel_at), token_(token) {}
  bool wait(milliseconds duration, const CancellationToken& cancel) override {
    pauses.push_back(duration);
    if (cancel_at_ && pauses.size() - 1 == *cancel_at_) token_->cancel();
    return !cancel.is_cancelled();
  }
  std::vector<milliseconds> pauses;

 private:
  std::optional<size_t> cancel_at_;
  CancellationToken* token_;
};

// An operation that answers the given statuses in turn, then success.
struct Script {
  std::vector<int> statuses;
  std::optional<seconds> retry_after{};
  int calls = 0;
  Result<int> operator()() {
    const size_t at = static_cast<size_t>(calls++);
    if (at < statuses.size()) {
      return fail(ErrorCode::kUnavailable, "status {}", statuses[at]);
    }
    return calls;
  }
};

Result<int> run(Script& script, RetryContext& context) {
  return run_with_retry(
      context, [&] { return script(); },
      [&](const Error& error) {
        const int status = std::stoi(error.message().substr(7));
        return classify_http_status(status, script.retry_after);
      },
      [](int, milliseconds, const Error&) {}, [] { return Error(ErrorCode::kCancelled, "Cancelled"); });
}

TEST(RetryPolicy, RepeatsWithGrowingPausesAndHonoursTheServersWait) {
  RecordingWaiter waiter;
  RetryContext context{.waiter = &waiter};

  Script recovers{{503, 500}};
  EXPECT_EQ(run(recovers, context), 3);
  EXPECT_EQ(waiter.pauses, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000)}));

  waiter.pauses.clear();
  Script rate_limited{{429}, seconds(7)};
  EXPECT_EQ(run(rate_limited, context), 2);
  EXPECT_EQ(waiter.pauses, (std::vector<milliseconds>{seconds(7)}));

  waiter.pauses.clear();
  Script spent{{503, 503, 503, 503}};
  EXPECT_EQ(run(spent, context).error().message(), "status 503");
  EXPECT_EQ(spent.calls, 3);

  waiter.pauses.clear();
  Script final_at_once{{404}};
  EXPECT_EQ(run(final_at_once, context).error().message(), "status 404");
  EXPECT_EQ(final_at_once.calls, 1);
  EXPECT_TRUE(waiter.pauses.empty());

  // A wait longer than the policy's ceiling leaves the server's answer standing.
  Script too_long{{429}, seconds(3600)};
  EXPECT_EQ(run(too_long, context).error().message(), "status 429");
  EXPECT_TRUE(waiter.pauses.empty());
}

TEST(RetryPolicy, ACancelStopsBeforeTheNextAttemptAndReportsCancelled) {
  CancellationToken token;
  RecordingWaiter waiter(0, &token);
  RetryContext context{.cancel = token, .waiter = &waiter};
  Script script{{503, 503}};
  auto result = run(script, context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::kCancelled);
  EXPECT_EQ(script.calls, 1);

  Script never_started{{}};
  EXPECT_EQ(run(never_started, context).error().code(), ErrorCode::kCancelled);
  EXPECT_EQ(never_started.calls, 0);
}

TEST(RetryPolicy, TheSleepingWaitEndsPromptlyOnceCancelled) {
  CancellationToken token;
  auto waited = std::async(std::launch::async, [&] {
    return sleeping_waiter().wait(std::chrono::minutes(10), token);
  });
  token.cancel();
  ASSERT_EQ(waited.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_FALSE(waited.get());

  const CancellationToken untouched;
  EXPECT_TRUE(sleeping_waiter().wait(milliseconds(1), untouched));
}

}  // namespace
}  // namespace kendrivel::net
