// Loopback ports for the servers that tests start.
#pragma once

#include <cstdint>

namespace kendrivel::testing {

// A loopback port nobody listened on a moment ago.
uint16_t free_loopback_port();

}  // namespace kendrivel::testing
