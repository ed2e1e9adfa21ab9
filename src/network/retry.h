// Network storage under the one retry policy (net/retry_policy.h): time-outs and temporary
// failures are tried again, after the server's Retry-After where it gave one; every other
// failure is final at once, and a cancelled operation stops, answering kCancelled. Moves and
// renames use the verified form, which asks the caller's probe whether a failed attempt took
// effect after all before repeating it.
#pragma once

#include <functional>
#include <string_view>

#include "net/retry_policy.h"
#include "network/connector.h"

namespace kendrivel::network {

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

// Runs the operation until it succeeds, fails for good, is cancelled or has spent the
// policy's attempts.
using net::with_retry;

// For operations that change remote state and are not safe to repeat blindly: after a transient
// failure, the probe says whether the change is there; a probe that fails leaves the operation's
// own failure as the answer.
Status with_retry_verified(std::string_view label,
                                  const std::function<Status()>& operation,
                                  const std::function<Result<bool>()>& probe,
                                  const net::RetryContext& context = {});

// Deletes under with_retry; an entry already gone counts as deleted.
Status delete_with_retry(const NetworkConnector& connector,
                                const ConnectorSettings& settings, std::string_view path,
                                const net::RetryContext& context = {});

}  // namespace kendrivel::network
