// The --mcp bridge: joins an assistant's standard input and output to the running application's
// MCP server, found through the endpoint file. Bytes pass unchanged in both directions until one
// side ends; failures are one line on standard error.
#pragma once

#include <string>

#include "mcp/endpoint_file.h"
#include "util/result.h"

namespace kendrivel::mcp {

// "Start Kendrivel and enable the MCP server in Settings, then try again."
extern const char* const kStartHint;

// The endpoint file of the data folder, refused when it is not the user's own private file.
Result<EndpointInfo> read_endpoint_file();

// Runs the bridge; answers the process exit code (0 after a normal end, 1 after a failure).
int run_mcp_proxy();

}  // namespace kendrivel::mcp
