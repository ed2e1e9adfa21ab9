// The choice the process makes first: run the MCP bridge (the argument "--mcp", exactly) or the
// application.
#pragma once

namespace kendrivel::runtime {

// Compares every argument, the program path included, with "--mcp": whole, case-sensitive.
bool has_mcp_switch(int argc, const char* const* argv);

// Runs the standard-input bridge to the running application's MCP server and answers the exit
// code: 0 when it ends normally, 1 on failure (after a line on standard error).
int run_mcp_proxy();

}  // namespace kendrivel::runtime
