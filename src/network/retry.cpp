#include "network/retry.h"

#include <thread>

namespace kendrivel::network {

namespace {

class SleepingWaiter final : public RetryWaiter {
 public:
  void wait(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

RetryWaiter& sleeping_waiter() {
  static SleepingWaiter waiter;
  return waiter;
}

namespace retry_internal {

void log_transient(std::string_view label, int attempt, const NetworkError& error) {
  spdlog::warn("network op '{}' transient failure (attempt {}): {}", label, attempt,
               error.user_text());
}

}  // namespace retry_internal

NetworkStatus with_retry_verified(std::string_view label,
                                  const std::function<NetworkStatus()>& operation,
                                  const std::function<NetworkResult<bool>()>& probe,
                                  RetryWaiter& waiter) {
  for (int failed = 0;; ++failed) {
    NetworkStatus result = operation();
    if (result || !result.error().is_transient()) return result;
    retry_internal::log_transient(label, failed + 1, result.error());
    waiter.wait(retry_backoff(failed));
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
    if (failed + 1 >= kMaxNetworkAttempts) return result;
  }
}

NetworkStatus delete_with_retry(const NetworkConnector& connector,
                                const ConnectorSettings& settings, std::string_view path,
                                RetryWaiter& waiter) {
  NetworkStatus deleted = with_retry(
      retry_label::kDelete, [&] { return connector.remove(settings, path); }, waiter);
  if (!deleted && deleted.error().kind() == NetworkErrorKind::kNotFound) return {};
  return deleted;
}

}  // namespace kendrivel::network
