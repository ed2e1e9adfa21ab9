// The MCP server switch: the stored choice "mcp_server_enabled" and the running server, changed
// together so that a failed write never leaves a server running that the setting does not record.
// The server itself is reached through McpServerControl.
#pragma once

#include <filesystem>

#include <memory>
#include <string>

#include "mcp/server.h"
#include "network/registry.h"
#include "persistence/store.h"
#include "search/orchestrator.h"
#include "util/result.h"

namespace kendrivel::commands {

// What a started server shares with the rest of the application.
struct McpStartContext {
  persistence::Database db;
  std::filesystem::path app_data_dir;  // where the endpoint file goes
  search::SearchOrchestrator orchestrator;
  network::ConnectorRegistry registry;
};

// The loopback MCP server, under one lock: start succeeds without a change while a server runs,
// stop while none does.
class McpServerControl {
 public:
  virtual ~McpServerControl() = default;
  virtual Status start(const McpStartContext& context) = 0;
  virtual Status stop() = 0;
};

// The application's loopback server as the switch drives it.
std::shared_ptr<McpServerControl> mcp_server_control(std::shared_ptr<mcp::McpServerState> state,
                                                     std::string version);

// The stored choice (not whether a server runs now); a failed read answers false.
Result<bool> get_mcp_server_enabled(const persistence::Database& db);
// Starts or stops the server, then stores the choice; a failed write after a start stops the
// server again.
Status set_mcp_server_enabled(bool value, const persistence::Database& db,
                              const search::SearchOrchestrator& orchestrator,
                              const network::ConnectorRegistry& registry, McpServerControl& mcp);

}  // namespace kendrivel::commands
