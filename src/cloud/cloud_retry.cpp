#include "cloud/cloud_retry.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace kendrivel::cloud {

net::RetryVerdict retry_verdict(const CloudError& error) {
  std::optional<std::chrono::seconds> wait;
  if (auto seconds = error.retry_after_seconds()) {
    // Beyond any ceiling the policy keeps; the clamp only keeps the duration from overflowing.
    constexpr uint64_t kForever = uint64_t{1} << 40;
    wait = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(*seconds, kForever)));
  }
  switch (error.kind()) {
    case CloudError::Kind::kNetwork:
      return net::RetryVerdict::retry();
    case CloudError::Kind::kRateLimited:
      return net::classify_http_status(429, wait);
    case CloudError::Kind::kApi:
      return net::classify_http_status(error.status(), wait);
    default:
      return net::RetryVerdict::final_answer();
  }
}

net::RetryVerdict retry_verdict_if_unapplied(const CloudError& error) {
  const bool unapplied = error.kind() == CloudError::Kind::kRateLimited ||
                         (error.kind() == CloudError::Kind::kApi && error.status() == 503);
  return unapplied ? retry_verdict(error) : net::RetryVerdict::final_answer();
}

}  // namespace kendrivel::cloud
