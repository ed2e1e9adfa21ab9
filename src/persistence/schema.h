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

// The memory every catalogue connection, the writer's and each reader's, may keep: a page cache
// of 16 MiB, which the read pool empties once its connection is idle (read_pool.h), and the
// first 64 MiB of the file mapped. Reads of a million-file catalogue pass over far more pages
// than a cache of any sensible size holds and come back to few of them; and every mapped page
// read stays resident as long as the connection lives. With 64 MiB of cache and 256 MiB mapped
// on each connection, an index run and its reads kept over 300 MiB resident.
inline constexpr std::string_view kConnectionMemoryPragmas =
    "PRAGMA cache_size = -16384; PRAGMA temp_store = MEMORY; PRAGMA mmap_size = 67108864;";

// The cache of a reader while a read passes once over many pages (Database::with_one_pass_reader).
inline constexpr std::string_view kOnePassReadPragma = "PRAGMA cache_size = -1024;";

// What the writer may keep while an index run lasts (Database::IndexRunMemory): its batches look
// up and insert rows all over the table and its indexes. The whole file is mapped (SQLite's
// largest mapping, 2 GiB), because a page read through the mapping costs no copy into the
// cache: a refresh of a million files looks up every path, and with 256 MiB mapped the pages
// past the mapping filled the cache with copies of what the system's file cache holds anyway,
// over ten megabytes of heap at the refresh's peak. The cache then holds the pages written: a
// first index's group of rows writes a page of each index kept row by row per row, once those
// indexes are large, and past 32 MiB the transaction's pages go to the log before it commits
// (with 64 MiB, one group's pages were the largest part of a million-file index's peak, and
// pages written once in a group cost no more for being written a little earlier).
// Once the last run ends the writer goes back to the settings above.
inline constexpr std::string_view kIndexRunMemoryPragmas =
    "PRAGMA cache_size = -32768; PRAGMA mmap_size = 2147418112;";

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

// The column list of `files`, written once for its creation and for its rebuild. A rebuilt
// table's reference to `files` points at it once it has taken the name.
inline constexpr std::string_view kFilesColumns = R"sql((
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    extension TEXT,
    path TEXT NOT NULL,
    size INTEGER NOT NULL,
    modified_at INTEGER NOT NULL,
    archive_id INTEGER REFERENCES files(id) ON DELETE CASCADE,
    archive_path TEXT,
    remote_id TEXT,
    mime_type TEXT,
    is_hidden INTEGER NOT NULL DEFAULT 0,
    is_bundle INTEGER NOT NULL DEFAULT 0,
    parent_path TEXT,
    FOREIGN KEY (source_id) REFERENCES sources(id) ON DELETE CASCADE,
    UNIQUE(source_id, path)
))sql";

// The indexes of `files` (its hidden flag's comes with the flag).
inline constexpr std::string_view kFilesIndexes =
    "CREATE INDEX IF NOT EXISTS idx_files_source_modified ON files(source_id, modified_at DESC);"
    "CREATE INDEX IF NOT EXISTS idx_files_remote_id ON files(remote_id);"
    "CREATE INDEX IF NOT EXISTS idx_files_archive_id ON files(archive_id);"
    "CREATE INDEX IF NOT EXISTS idx_files_extension ON files(extension);";
inline constexpr std::string_view kFilesHiddenIndex =
    "CREATE INDEX IF NOT EXISTS idx_files_is_hidden ON files(is_hidden);";

// The column list of `tabs`, written once for its creation and its rebuilds; `{}` is the list
// of the view modes its check allows.
inline constexpr std::string_view kTabsColumns = R"sql((
    id TEXT PRIMARY KEY,
    position INTEGER NOT NULL,
    location_type TEXT NOT NULL CHECK (location_type IN ('source', 'scope')),
    location_id INTEGER NOT NULL,
    folder_path TEXT,
    view_mode TEXT NOT NULL CHECK (view_mode IN ({})),
    sort_column TEXT NOT NULL,
    sort_direction TEXT NOT NULL CHECK (sort_direction IN ('asc', 'desc')),
    filter_criteria TEXT,
    navigation_path TEXT,
    is_active INTEGER NOT NULL DEFAULT 0,
    pane_id TEXT,
    column_path TEXT,
    column_selections TEXT,
    column_focus_index INTEGER
))sql";
inline constexpr std::string_view kTabsIndex =
    "CREATE INDEX IF NOT EXISTS idx_tabs_position ON tabs(position);";
inline constexpr std::string_view kSourcesIndex =
    "CREATE INDEX IF NOT EXISTS idx_sources_type ON sources(type);";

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
