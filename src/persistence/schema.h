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

DbStatus init_db(Connection& conn);

// True when the table has the column; a failing probe counts as missing.
bool column_exists(Connection& conn, std::string_view table, std::string_view column);

// The table's CREATE statement in ASCII lower case; empty when it cannot be read.
std::string lowered_create_statement(Connection& conn, std::string_view table);

// The table rebuilds that change a constraint SQLite cannot alter in place.
DbStatus rebuild_files_for_unique_path(Connection& conn);
DbStatus rebuild_tabs_for_columns(Connection& conn);
DbStatus rebuild_tabs_for_grid(Connection& conn);
DbStatus sources_migration(Connection& conn);

}  // namespace kendrivel::persistence
