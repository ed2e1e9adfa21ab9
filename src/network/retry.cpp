/*
 * Repeats network operations after transient failures, when the outcome of the failed attempt may
 * be unknown. The verified form goes through attempt, verdict, pause and probe in that order, and
 * ends early on success, final failure, cancellation or a failed probe. The delete form needs no
 * probe, because a missing entry already shows the wanted result.
 */
#include "network/retry.h"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace kendrivel::network {

Status with_retry_verified(std::string_view label,
                                  const std::function<Status()>& operation,
                                  const std::function<Result<bool>()>& probe,
                                  const net::RetryContext& context) {
  // The policy's loop cannot hold the probe between the wait and the next attempt, so the
  // loop is written out here with the policy's parts.
  const net::RetryPolicy& policy = context.policy;
  for (int failed = 0;; ++failed) {
    if (context.cancel.is_cancelled()) return std::unexpected(net::cancelled_error());
    Status result = operation();
    if (result) return result;
    if (context.cancel.is_cancelled()) return std::unexpected(net::cancelled_error());
    const net::RetryVerdict verdict = net::retry_verdict(result.error());
    if (verdict.kind == net::RetryVerdict::Kind::kFinal || verdict.wait > policy.longest_wait) {
      return result;
    }
    // The longer of the two waits counts: a policy pause of 2 s against a Retry-After of 5 s waits
    // 5 s.
    const std::chrono::milliseconds pause =
        std::max<std::chrono::milliseconds>(net::retry_pause(policy, failed), verdict.wait);
    net::log_transient_failure(label, failed + 1, result.error().message());
    if (!context.waiter->wait(pause, context.cancel)) {
      return std::unexpected(net::cancelled_error());
    }
    Result<bool> applied = probe();
    if (!applied) {
      spdlog::warn("network op '{}' state probe failed after transient error: {}", label,
                   applied.error().message());
      return result;
    }
    if (*applied) {
      spdlog::info("network op '{}' confirmed applied after transient failure", label);
      return {};
    }
    // Checked after the probe, so that the last failure is probed too. With max_attempts 3, failed
    // is 2 after the third attempt, and that attempt's failure is returned.
    if (failed + 1 >= policy.max_attempts) return result;
  }
}

Status delete_with_retry(const NetworkConnector& connector,
                                const ConnectorSettings& settings, std::string_view path,
                                const net::RetryContext& context) {
  Status deleted = with_retry(
      retry_label::kDelete, [&] { return connector.remove(settings, path); }, context);
  // An earlier attempt may have removed the entry although its answer was lost; the repeat then
  // finds nothing.
  if (!deleted && deleted.error().code() == ErrorCode::kNotFound) return {};
  return deleted;
}

}  // namespace kendrivel::network
