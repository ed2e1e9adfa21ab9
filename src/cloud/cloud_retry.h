// Cloud calls under the one retry policy (net/retry_policy.h), which reads what a provider's
// failure means from the failure itself: a cut or refused connection and the busy statuses
// (500, 502, 503, 504) are tried again, a 429 or a 503 after the wait its Retry-After gave;
// sign-in, permission and every other answer are final. A cancelled operation answers
// net::cancelled_error().
#pragma once

#include "net/retry_policy.h"
#include "util/result.h"

namespace kendrivel::cloud {

using net::with_retry;

// For a change that a repeat could find made already (a new folder, a move by path): only the
// answers by which the service says it did nothing (429, 503) are tried again, so that a repeat
// never reports "already exists" or "not found" for the change its own first attempt made.
net::RetryVerdict retry_verdict_if_unapplied(const Error& error);

}  // namespace kendrivel::cloud
