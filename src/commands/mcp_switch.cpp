/*
 * Switches the MCP server and its stored setting together. The server is changed first and the
 * setting written second, with a stop as the way back when the write after a start fails.
 * LoopbackMcpServer adapts the shared server state to the interface that the switch drives.
 */
#include "commands/mcp_switch.h"

#include <spdlog/spdlog.h>

#include "persistence/settings.h"
#include "platform/app_dirs.h"
#include "util/expected_macros.h"

namespace kendrivel::commands {
namespace {

class LoopbackMcpServer final : public McpServerControl {
 public:
  LoopbackMcpServer(std::shared_ptr<mcp::McpServerState> state, std::string version)
      : state_(std::move(state)), version_(std::move(version)) {}

  Status start(const McpStartContext& context) override {
    return state_->start({context.db, context.orchestrator, context.registry, version_},
                         context.app_data_dir);
  }
  Status stop() override {
    state_->stop();
    return {};
  }

 private:
  // Shared with whoever created the state, so it can outlive this adapter.
  std::shared_ptr<mcp::McpServerState> state_;
  std::string version_;
};

}  // namespace

std::shared_ptr<McpServerControl> mcp_server_control(std::shared_ptr<mcp::McpServerState> state,
                                                     std::string version) {
  return std::make_shared<LoopbackMcpServer>(std::move(state), std::move(version));
}

Result<bool> get_mcp_server_enabled(const persistence::Database& db) {
  return persistence::read_mcp_server_enabled(db).value_or(false);
}

Status set_mcp_server_enabled(bool value, const persistence::Database& db,
                              const search::SearchOrchestrator& orchestrator,
                              const network::ConnectorRegistry& registry, McpServerControl& mcp) {
  // Resolved even for a stop; a failure here returns with server and setting as they were.
  ASSIGN_OR_RETURN(auto data_dir, platform::app_data_dir(), "Failed to resolve app data dir");
  if (auto changed = value ? mcp.start({db, data_dir, orchestrator, registry}) : mcp.stop();
      !changed) {
    return changed;
  }
  auto written = persistence::write_mcp_server_enabled(db, value);
  if (written) return {};
  // Only a start is undone. When switching off, the server stays stopped and the caller gets the
  // write error. A failing stop is just logged, so the write error remains the reply.
  if (value) {
    if (auto stopped = mcp.stop(); !stopped) {
      spdlog::warn("Failed to stop MCP server after settings write failed: {}",
                   stopped.error().message());
    }
  }
  return std::unexpected(written.error());
}

}  // namespace kendrivel::commands
