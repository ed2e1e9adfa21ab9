#include "runtime/startup_hooks.h"

#include <spdlog/spdlog.h>

namespace kendrivel::lib::hooks {
namespace {

void skipped(const char* step) { spdlog::info("setup: {}: not available in this build", step); }

}  // namespace

void start_sync_scheduler(const persistence::Database&) { skipped("sync scheduler"); }

void register_network_connectors(network::ConnectorRegistry&) { skipped("network connectors"); }

void create_mcp_server_state() { skipped("MCP server state"); }

void auto_start_mcp_server(const persistence::Database&, const std::filesystem::path&) {
  skipped("MCP server auto-start");
}

void remove_endpoint_file(const std::filesystem::path&) { skipped("stale MCP endpoint file"); }

}  // namespace kendrivel::lib::hooks
