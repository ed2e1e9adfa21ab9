#include "commands/mcp_switch.h"

#include <spdlog/spdlog.h>

#include "persistence/settings.h"
#include "platform/app_dirs.h"

namespace kendrivel::commands {

Result<bool> get_mcp_server_enabled(const persistence::Database& db) {
  return persistence::read_mcp_server_enabled(db).value_or(false);
}

Status set_mcp_server_enabled(bool value, const persistence::Database& db,
                              const search::SearchOrchestrator& orchestrator,
                              const network::ConnectorRegistry& registry, McpServerControl& mcp) {
  auto data_dir = platform::app_data_dir();
  if (!data_dir) return fail("Failed to resolve app data dir: {}", data_dir.error().message());
  if (auto changed = value ? mcp.start({db, *data_dir, orchestrator, registry}) : mcp.stop();
      !changed) {
    return changed;
  }
  auto written = persistence::write_mcp_server_enabled(db, value);
  if (written) return {};
  if (value) {
    if (auto stopped = mcp.stop(); !stopped) {
      spdlog::warn("Failed to stop MCP server after settings write failed: {}",
                   stopped.error().message());
    }
  }
  return std::unexpected(written.error().to_error());
}

}  // namespace kendrivel::commands
