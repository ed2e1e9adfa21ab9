// The retry policy of network operations: time-outs and temporary failures are tried again,
// three attempts in all, after waits of 500 ms and 1 s; every other failure is final at once.
// Moves and renames use the verified form, which asks the caller's probe whether a failed
// attempt took effect after all before repeating it. Waits go through a RetryWaiter, so tests
// run them in virtual time.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>

#include <spdlog/spdlog.h>

#include "network/connector.h"
#include "network/network_error.h"

namespace kendrivel::network {

class RetryWaiter {
 public:
  virtual ~RetryWaiter() = default;
  virtual void wait(std::chrono::milliseconds duration) = 0;
};

// Sleeps the calling thread.
RetryWaiter& sleeping_waiter();

// The labels under which callers retry each operation; they name it in the log lines.
namespace retry_label {
inline constexpr std::string_view kEnumerate = "enumerate";
inline constexpr std::string_view kStat = "stat";
inline constexpr std::string_view kDownload = "download_to_temp";
inline constexpr std::string_view kUpload = "upload";
inline constexpr std::string_view kListChildren = "list_children";
inline constexpr std::string_view kCreateFolder = "create_folder";
inline constexpr std::string_view kCopyEntry = "copy_entry";
inline constexpr std::string_view kDelete = "delete";
inline constexpr std::string_view kFinalizeUpload = "finalize-upload";
inline constexpr std::string_view kMoveEntry = "move_entry";
inline constexpr std::string_view kMoveFolder = "move_folder";
inline constexpr std::string_view kRename = "rename";
}  // namespace retry_label

inline constexpr int kMaxNetworkAttempts = 3;

// The wait after the failed attempts counted so far (0 before the first repeat).
inline std::chrono::milliseconds retry_backoff(int failed_before) {
  return std::chrono::milliseconds(500L << std::min(failed_before, 4));
}

namespace retry_internal {
void log_transient(std::string_view label, int attempt, const NetworkError& error);
}  // namespace retry_internal

// Runs the operation until it succeeds, fails for good, or has failed three times.
template <typename Operation>
auto with_retry(std::string_view label, Operation&& operation,
                RetryWaiter& waiter = sleeping_waiter()) -> decltype(operation()) {
  for (int failed = 0;; ++failed) {
    auto result = operation();
    if (result || !result.error().is_transient() || failed + 1 >= kMaxNetworkAttempts) {
      return result;
    }
    retry_internal::log_transient(label, failed + 1, result.error());
    waiter.wait(retry_backoff(failed));
  }
}

// For operations that change remote state and are not safe to repeat blindly: after a transient
// failure, the probe says whether the change is there; a probe that fails leaves the operation's
// own failure as the answer.
NetworkStatus with_retry_verified(std::string_view label,
                                  const std::function<NetworkStatus()>& operation,
                                  const std::function<NetworkResult<bool>()>& probe,
                                  RetryWaiter& waiter = sleeping_waiter());

// Deletes under with_retry; an entry already gone counts as deleted.
NetworkStatus delete_with_retry(const NetworkConnector& connector,
                                const ConnectorSettings& settings, std::string_view path,
                                RetryWaiter& waiter = sleeping_waiter());

}  // namespace kendrivel::network
