/*
 * Reads test delays from environment variables, each through hook_delay, which asks for the test
 * mode first. Nothing is cached: every call reads the environment again.
 */
#include "util/test_hooks.h"

#include <cstdlib>

#include "util/env.h"
#include "util/utf8.h"

namespace kendrivel {
namespace {

std::optional<std::chrono::milliseconds> hook_delay(const char* name) {
  // Checked before the hook's own variable, which therefore has no effect while the switch is off.
  if (!test_mode_enabled()) return std::nullopt;
  auto ms = env_positive_integer(name);
  if (!ms) return std::nullopt;
  return std::chrono::milliseconds(*ms);
}

}  // namespace

bool test_mode_enabled() {
  const char* value = std::getenv("KENDRIVEL_E2E");
  // The value itself does not matter: "0" turns the mode on as well.
  return value != nullptr && !find_invalid_utf8(value);
}

std::optional<std::chrono::milliseconds> folder_batch_pause() {
  return hook_delay("KENDRIVEL_FOLDER_DEBUG_DELAY_MS");
}

std::optional<std::chrono::milliseconds> presweep_hold() {
  return hook_delay("KENDRIVEL_REFRESH_PRESWEEP_DELAY_MS");
}

std::optional<std::chrono::milliseconds> cloud_request_timeout() {
  return hook_delay("KENDRIVEL_E2E_CLOUD_REQUEST_TIMEOUT_MS");
}

std::optional<std::chrono::milliseconds> remote_stall_limit() {
  return hook_delay("KENDRIVEL_E2E_STALL_TIMEOUT_MS");
}

}  // namespace kendrivel
