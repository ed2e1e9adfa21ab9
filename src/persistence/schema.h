// The catalogue schema: init_db brings a catalogue file of any earlier form to the current
// schema at every start. Each step finds out for itself whether it is needed, so a second run
// changes nothing.
#pragma once

#include <string>
#include <string_view>

#include "persistence/sqlite.h"

namespace kendrivel::persistence {

// Stored in PRAGMA user_version so that an older build refuses a catalogue it cannot read.
inline constexpr int kSchemaVersion = 1;

Status init_db(Connection& conn);

// The column list of `sources`, written once for its creation and for its rebuild.
inline constexpr std::string_view kSourcesColumns = R"sql((
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    type TEXT NOT NULL CHECK(type IN ('local', 'cloud', 'network')),
    name TEXT NOT NULL,
    path TEXT,
    provider TEXT,
    account_id TEXT UNIQUE,
    email TEXT,
    delta_token TEXT,
    sync_status TEXT DEFAULT 'idle',
    file_count INTEGER NOT NULL DEFAULT 0,
    last_synced_at INTEGER,
    created_at INTEGER NOT NULL,
    ignore_patterns TEXT,
    last_index_duration_ms INTEGER,
    connector_config TEXT,
    credential_key TEXT
))sql";

// True when the table has the column; a failing probe counts as missing.
bool column_exists(Connection& conn, std::string_view table, std::string_view column);

// The table's CREATE statement in ASCII lower case; empty when it cannot be read.
std::string lowered_create_statement(Connection& conn, std::string_view table);

// The table rebuilds that change a constraint SQLite cannot alter in place.
Status rebuild_files_for_unique_path(Connection& conn);
Status rebuild_tabs_for_columns(Connection& conn);
Status rebuild_tabs_for_grid(Connection& conn);
Status sources_migration(Connection& conn);

}  // namespace kendrivel::persistence
