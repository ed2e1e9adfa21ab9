#include "network/retry.h"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace kendrivel::network {

NetworkStatus with_retry_verified(std::string_view label,
                                  const std::function<NetworkStatus()>& operation,
                                  const std::function<NetworkResult<bool>()>& probe,
                                  const net::RetryContext& context) {
  // The policy's loop cannot hold the probe between the wait and the next attempt, so the
  // loop is written out here with the policy's parts.
  const net::RetryPolicy& policy = context.policy;
  for (int failed = 0;; ++failed) {
    if (context.cancel.is_cancelled()) return std::unexpected(NetworkError::cancelled());
    NetworkStatus result = operation();
    if (result) return result;
    if (context.cancel.is_cancelled()) return std::unexpected(NetworkError::cancelled());
    const net::RetryVerdict verdict = retry_verdict(result.error());
    if (verdict.kind == net::RetryVerdict::Kind::kFinal || verdict.wait > policy.longest_wait) {
      return result;
    }
    const std::chrono::milliseconds pause =
        std::max<std::chrono::milliseconds>(net::retry_pause(policy, failed), verdict.wait);
    net::log_transient_failure(label, failed + 1, result.error().user_text());
    if (!context.waiter->wait(pause, context.cancel)) {
      return std::unexpected(NetworkError::cancelled());
    }
    NetworkResult<bool> applied = probe();
    if (!applied) {
      spdlog::warn("network op '{}' state probe failed after transient error: {}", label,
                   applied.error().user_text());
      return result;
    }
    if (*applied) {
      spdlog::info("network op '{}' confirmed applied after transient failure", label);
      return {};
    }
    if (failed + 1 >= policy.max_attempts) return result;
  }
}

NetworkStatus delete_with_retry(const NetworkConnector& connector,
                                const ConnectorSettings& settings, std::string_view path,
                                const net::RetryContext& context) {
  NetworkStatus deleted = with_retry(
      retry_label::kDelete, [&] { return connector.remove(settings, path); }, context);
  if (!deleted && deleted.error().kind() == NetworkErrorKind::kNotFound) return {};
  return deleted;
}

}  // namespace kendrivel::network
