// The end-to-end test mode, read from the environment once at start-up:
//   KENDRIVEL_E2E           present (even empty): test mode (first run seeded, no sync scheduler;
//                           the switch of the test hooks, util/test_hooks.h)
//   KENDRIVEL_E2E_BRIDGE    with test mode: a loopback address "ip:port" for the test bridge
//   KENDRIVEL_E2E_HEADLESS  with test mode: no window, tray or hotkey
//   KENDRIVEL_E2E_SYNC_MINUTE_SECONDS  with test mode: the sync scheduler runs, and a minute of
//                           its interval lasts this many seconds (1 to 60)
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kendrivel::runtime {

struct BridgeAddress {
  std::string ip;     // a loopback IPv4 or IPv6 literal
  uint16_t port = 0;  // 0 picks a free port
};

struct E2EOptions {
  bool enabled = false;
  bool headless = false;
  std::optional<BridgeAddress> bridge;
  // The sync scheduler's minute, when the test asks for the scheduler.
  std::optional<std::chrono::seconds> sync_minute;
};

// Test mode is on when the variable exists with text that is valid UTF-8, also when empty.
bool e2e_mode_enabled();

// "127.0.0.1:0" or "[::1]:4000"; refuses host names and every address that is not loopback.
Result<BridgeAddress> parse_bridge_address(std::string_view text);

// Fails when a bridge is asked for on an address it must never listen on, or when the
// scheduler's minute is not a whole number of seconds from 1 to 60.
Result<E2EOptions> read_e2e_options();

}  // namespace kendrivel::runtime
