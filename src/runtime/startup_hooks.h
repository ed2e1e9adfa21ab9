// Start-up steps whose subsystems are not part of this build yet, one named hook each, in the
// order start-up calls them. Each logs that it was skipped; when its subsystem lands, the hook
// is replaced by the real call.
#pragma once

#include <filesystem>

#include "cloud/sync_interval.h"
#include "network/registry.h"
#include "persistence/store.h"
#include "util/event_sink.h"

namespace kendrivel::lib::hooks {

// Step 11: the periodic sync scheduler (never in end-to-end mode).
void start_sync_scheduler(const persistence::Database& db);
// Step 15: the WebDAV and S3 connectors and their HTTP clients.
void register_network_connectors(network::ConnectorRegistry& connectors);
// Step 16: the MCP server state.
void create_mcp_server_state();
// Step 17: start the MCP server in the background, or remove a stale endpoint file.
void auto_start_mcp_server(const persistence::Database& db, const std::filesystem::path& data_dir);
void remove_endpoint_file(const std::filesystem::path& endpoint_file);

}  // namespace kendrivel::lib::hooks
