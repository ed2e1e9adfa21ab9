// The hooks that tests put into long tasks to catch them midway, and the one switch that lets
// production code read them: the test mode's variable, KENDRIVEL_E2E, which the end-to-end mode
// reads too. Without the switch every hook is off, whatever else the environment holds.
//   KENDRIVEL_FOLDER_DEBUG_DELAY_MS     pause after every batch of folder tracking
//   KENDRIVEL_REFRESH_PRESWEEP_DELAY_MS hold an index run before its sweep of vanished rows
//   KENDRIVEL_E2E_CLOUD_REQUEST_TIMEOUT_MS  the cloud providers' request time-out (60 s without
//                                       it), so that a test sees a held answer given up soon
//   KENDRIVEL_E2E_STALL_TIMEOUT_MS      how long a remote exchange may move no byte before it
//                                       is given up (60 s without it)
#pragma once

#include <chrono>
#include <optional>

namespace kendrivel {

// True when KENDRIVEL_E2E exists with text that is valid UTF-8, also when empty.
bool test_mode_enabled();

// Each hook is a whole number of milliseconds above 0, and absent unless the test mode is on.
std::optional<std::chrono::milliseconds> folder_batch_pause();
std::optional<std::chrono::milliseconds> presweep_hold();
std::optional<std::chrono::milliseconds> cloud_request_timeout();
std::optional<std::chrono::milliseconds> remote_stall_limit();

}  // namespace kendrivel
