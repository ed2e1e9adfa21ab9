#include "runtime/startup_hooks.h"

#include <spdlog/spdlog.h>

namespace kendrivel::lib::hooks {
namespace {

void skipped(const char* step) { spdlog::info("setup: {}: not available in this build", step); }

}  // namespace

void start_sync_scheduler(const persistence::Database&, SyncIntervalReceiver) {
  skipped("sync scheduler");
}

GlobalHotkeyDef read_startup_hotkey(const persistence::Database&) {
  skipped("stored global hotkey (using the default)");
  return default_global_hotkey();
}

void register_network_connectors(network::ConnectorRegistry&) { skipped("network connectors"); }

void create_mcp_server_state() { skipped("MCP server state"); }

void auto_start_mcp_server(const persistence::Database&, const std::filesystem::path&) {
  skipped("MCP server auto-start");
}

void remove_endpoint_file(const std::filesystem::path&) { skipped("stale MCP endpoint file"); }

}  // namespace kendrivel::lib::hooks
