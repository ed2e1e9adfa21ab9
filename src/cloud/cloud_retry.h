// Cloud calls under the one retry policy (net/retry_policy.h): what a provider's failure means to
// it. A cut or refused connection and the busy statuses (500, 502, 503, 504) are tried again, a
// 429 or a 503 after the wait its Retry-After gave; sign-in, permission and every other answer
// are final. A cancelled operation answers CloudError::cancelled().
#pragma once

#include <chrono>
#include <string_view>
#include <utility>

#include "cloud/cloud_error.h"
#include "net/retry_policy.h"

namespace kendrivel::cloud {

net::RetryVerdict retry_verdict(const CloudError& error);

// For a change that a repeat could find made already (a new folder, a move by path): only the
// answers by which the service says it did nothing (429, 503) are tried again, so that a repeat
// never reports "already exists" or "not found" for the change its own first attempt made.
net::RetryVerdict retry_verdict_if_unapplied(const CloudError& error);

using CloudRetryClassifier = net::RetryVerdict (*)(const CloudError&);

template <typename Operation>
auto with_retry(std::string_view label, Operation&& operation,
                CloudRetryClassifier classify = retry_verdict,
                const net::RetryContext& context = {}) -> decltype(operation()) {
  return net::run_with_retry(
      context, std::forward<Operation>(operation), classify,
      [label](int attempt, std::chrono::milliseconds, const CloudError& error) {
        net::log_transient_failure(label, attempt, error.display_text());
      },
      CloudError::cancelled);
}

}  // namespace kendrivel::cloud
