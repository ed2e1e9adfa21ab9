/*
 * Gives start-up a fixed set of steps to call, each of which only logs that it is not available in
 * this build. The parameters are unnamed and unused, so no step reads the database, emits an event
 * or touches a path.
 */
#include "lib/startup_hooks.h"

#include <spdlog/spdlog.h>

namespace kendrivel::lib::hooks {
namespace {

void skipped(const char* step) { spdlog::info("setup: {}: not available in this build", step); }

}  // namespace

void create_file_watcher(EventSink&) { skipped("file watcher"); }

void create_index_task_manager() { skipped("indexing task manager"); }

void watch_local_sources(const persistence::Database&, EventSink&) {
  skipped("watch local sources");
}

void create_sync_cancellation_registry() { skipped("sync cancellation registry"); }

void start_sync_scheduler(const persistence::Database&, SyncIntervalReceiver) {
  skipped("sync scheduler");
}

// The one step with a result: callers get the default hotkey, whatever the database holds.
GlobalHotkeyDef read_startup_hotkey(const persistence::Database&) {
  skipped("stored global hotkey (using the default)");
  return default_global_hotkey();
}

void create_search_orchestrator() { skipped("search orchestrator"); }

void register_network_connectors(const persistence::Database&) { skipped("network connectors"); }

void create_mcp_server_state() { skipped("MCP server state"); }

void auto_start_mcp_server(const persistence::Database&, const std::filesystem::path&) {
  skipped("MCP server auto-start");
}

// Deletes nothing, unlike the function of the same name in kendrivel::mcp.
void remove_endpoint_file(const std::filesystem::path&) { skipped("stale MCP endpoint file"); }

}  // namespace kendrivel::lib::hooks
