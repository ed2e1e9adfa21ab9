/*
 * Scans the arguments for the MCP switch, skipping null entries, and hands the bridge run to the
 * mcp module.
 */
#include "runtime/process_entry.h"

#include <string_view>

#include "mcp/proxy.h"

namespace kendrivel::runtime {

bool has_mcp_switch(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--mcp") return true;
  }
  return false;
}

int run_mcp_proxy() { return mcp::run_mcp_proxy(); }

}  // namespace kendrivel::runtime
