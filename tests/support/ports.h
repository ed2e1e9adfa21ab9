// Loopback ports for the servers that tests start.
#pragma once

#include <cstdint>

namespace kendrivel::testing {

// A loopback port nobody listened on a moment ago, outside the range the kernel gives to
// outgoing connections, and never the same twice in one process.
uint16_t free_loopback_port();

}  // namespace kendrivel::testing
