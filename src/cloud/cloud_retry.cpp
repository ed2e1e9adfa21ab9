/*
 * Passes an error to net::retry_verdict only for status 429 or 503 and ends every other one.
 */
#include "cloud/cloud_retry.h"

namespace kendrivel::cloud {

net::RetryVerdict retry_verdict_if_unapplied(const Error& error) {
  const bool unapplied = error.http_status() == 429 || error.http_status() == 503;
  return unapplied ? net::retry_verdict(error) : net::RetryVerdict::final_answer();
}

}  // namespace kendrivel::cloud
