#include "runtime/process_entry.h"

#include <cstdio>
#include <string_view>

namespace kendrivel::lib {

bool has_mcp_switch(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--mcp") return true;
  }
  return false;
}

int run_mcp_proxy() {
  // Hook: the bridge comes with the MCP server. Until then it fails as a bridge failure does.
  std::fprintf(stderr, "kendrivel --mcp: the MCP bridge is not available in this build\n");
  return 1;
}

}  // namespace kendrivel::lib
