// The one retry and pacing policy of remote calls. Each client only says what a failed attempt
// means (final, worth repeating, or repeat after the wait the server asked for); the policy owns
// the rest: how many attempts, the pause between them, the ceiling on a server's wait, and that a
// cancelled operation stops at once, before an attempt and during a wait, reporting cancelled.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "net/http_client.h"
#include "util/cancellation.h"
#include "util/result.h"

namespace kendrivel::net {

// What one failed attempt means.
struct RetryVerdict {
  enum class Kind { kFinal, kRetry, kWaitThenRetry };
  Kind kind = Kind::kFinal;
  std::chrono::seconds wait{0};  // kWaitThenRetry: what the server's Retry-After asked for

  static RetryVerdict final_answer() { return {}; }
  static RetryVerdict retry() { return {Kind::kRetry, {}}; }
  static RetryVerdict wait_then_retry(std::chrono::seconds wait) {
    return {Kind::kWaitThenRetry, wait};
  }
  bool operator==(const RetryVerdict&) const = default;
};

// An answer by its status: 408, 500, 502 and 504 are worth repeating, 429 and 503 after the wait
// their Retry-After gives (without one, the policy's own pause); every other status is final.
RetryVerdict classify_http_status(int status, std::optional<std::chrono::seconds> retry_after);

// What a failed call means. A remote service's failure says it itself: a transient one is
// repeated, after the server's Retry-After when it gave one, and every other one is final. An
// error without a remote failure is an exchange that brought no answer (an HttpClient error): a
// connection refused or cut, or a time-out, is worth repeating; cancellation, certificates and
// everything else are final.
RetryVerdict retry_verdict(const Error& error);

using RetryClassifier = RetryVerdict (*)(const Error&);

// The error of an operation that its cancellation stopped.
inline Error cancelled_error() { return Error(ErrorCode::kCancelled, "Cancelled"); }

// The first Retry-After header (RFC 9110 section 10.2.3): delay-seconds (a leading "+" allowed),
// or an HTTP-date in any of its three forms, as the wait from `now` (a date already past is no
// wait). None when the header is missing or unreadable.
std::optional<std::chrono::seconds> retry_after(const Headers& headers,
                                                std::chrono::system_clock::time_point now);

// The pauses between attempts.
class RetryWaiter {
 public:
  virtual ~RetryWaiter() = default;
  // Waits for the duration, or less once the token is cancelled; false when it was cancelled.
  virtual bool wait(std::chrono::milliseconds duration, const CancellationToken& cancel) = 0;
};

// Waits on the calling thread, looking at the token often enough that a cancel is seen within
// a twentieth of a second.
RetryWaiter& sleeping_waiter();

struct RetryPolicy {
  int max_attempts = 3;
  // The pause after the first failure; it doubles after each further one.
  std::chrono::milliseconds first_pause{500};
  // A server that asks for a longer wait gets its failure answered instead: no user waits
  // minutes on one file.
  std::chrono::seconds longest_wait{120};
};

// The pause after `failed_before` failed attempts (0 before the first repeat).
inline std::chrono::milliseconds retry_pause(const RetryPolicy& policy, int failed_before) {
  return policy.first_pause * (1L << std::min(failed_before, 4));
}

// Where the retries of one operation run: its cancellation, the waiter and the policy. The
// retries also stop with the operation the running thread works for (util/cancellation.h).
struct RetryContext {
  CancellationToken cancel{};
  RetryWaiter* waiter = &sleeping_waiter();
  RetryPolicy policy{};
};

// The warning of a remote operation that failed and is tried again:
// "network op '<label>' transient failure (attempt <n>): <failure>", URLs in it redacted.
void log_transient_failure(std::string_view label, int attempt, std::string_view failure);

// Runs `operation` until it succeeds, `classify` calls its failure final, the attempts are spent,
// or the operation is cancelled. `classify` maps the operation's error to a RetryVerdict;
// `log(attempt, pause, error)` reports each failure that is tried again; `cancelled()` is the
// error of the operation's type answered when the token is cancelled: before an attempt, after
// an attempt that failed, or during a wait.
template <typename Operation, typename Classify, typename Log, typename Cancelled>
auto run_with_retry(const RetryContext& context, Operation&& operation, Classify&& classify,
                    Log&& log, Cancelled&& cancelled) -> decltype(operation()) {
  const auto stopped = [&] { return context.cancel.is_cancelled() || current_work_cancelled(); };
  // A wait inside a file operation ends with that operation's cancel; elsewhere with the
  // context's own.
  const CancellationToken& waits_for = current_cancellation().value_or(context.cancel);
  for (int failed = 0;; ++failed) {
    if (stopped()) return std::unexpected(cancelled());
    auto result = operation();
    if (result) return result;
    if (stopped()) return std::unexpected(cancelled());
    const RetryVerdict verdict = classify(result.error());
    if (verdict.kind == RetryVerdict::Kind::kFinal || failed + 1 >= context.policy.max_attempts ||
        verdict.wait > context.policy.longest_wait) {
      return result;
    }
    const std::chrono::milliseconds pause =
        std::max<std::chrono::milliseconds>(retry_pause(context.policy, failed), verdict.wait);
    log(failed + 1, pause, result.error());
    if (!context.waiter->wait(pause, waits_for) || stopped()) return std::unexpected(cancelled());
  }
}

// run_with_retry for a remote call: the failures of `operation` are classified by `classify`,
// each one tried again is logged under `label`, and a cancelled call answers cancelled_error().
template <typename Operation>
auto with_retry(std::string_view label, Operation&& operation, const RetryContext& context = {},
                RetryClassifier classify = retry_verdict) -> decltype(operation()) {
  return run_with_retry(
      context, std::forward<Operation>(operation), classify,
      [label](int attempt, std::chrono::milliseconds, const Error& error) {
        log_transient_failure(label, attempt, error.message());
      },
      cancelled_error);
}

}  // namespace kendrivel::net
