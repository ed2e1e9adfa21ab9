/*
 * Brings a catalogue database up to the current schema by running one fixed list of steps, in
 * order, on a single connection. The list is run whole on every call: the stored schema number
 * only turns away newer catalogues at the start and is stamped at the end, and it never selects
 * steps. A step therefore has to be harmless when repeated, through IF NOT EXISTS, INSERT OR
 * IGNORE or a look at the existing tables. Order matters, since later steps alter or reference
 * tables that earlier ones create. The SQL constants hold the table definitions, and the small
 * functions cover steps that must first probe the database.
 */
#include "persistence/schema.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include <fmt/format.h>

#include "persistence/color_labels.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

constexpr const char* kPragmas = R"sql(
PRAGMA auto_vacuum = INCREMENTAL;
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA journal_size_limit = 67108864;
PRAGMA wal_autocheckpoint = 10000;
PRAGMA busy_timeout = 5000;
PRAGMA foreign_keys = ON;
)sql";

// UNIQUE(source_id, path) is the conflict target of the folder upsert, which cannot be prepared
// without it. A folders table that already exists is left as it is, so parent_path is also added
// by a later step.
constexpr const char* kBaseTables = R"sql(
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT
);
CREATE TABLE IF NOT EXISTS folders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source_id INTEGER NOT NULL,
    path TEXT NOT NULL,
    name TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    parent_path TEXT,
    FOREIGN KEY (source_id) REFERENCES sources(id) ON DELETE CASCADE,
    UNIQUE(source_id, path)
);
CREATE INDEX IF NOT EXISTS idx_folders_source_id ON folders(source_id);
)sql";

// The rename keeps rows and ids. An index follows its table but keeps its own name, hence the drop
// and re-creation. The startup setting changes in the same batch so that it does not go on naming
// the old type.
constexpr const char* kRenameViews =
    "ALTER TABLE views RENAME TO scopes;"
    "DROP INDEX IF EXISTS idx_views_display_order;"
    "CREATE INDEX IF NOT EXISTS idx_scopes_display_order ON scopes(display_order);"
    "UPDATE settings SET value = 'scope' WHERE key = 'default_startup_type' AND value = 'view';";

// Has no view column: a later step adds it to created and renamed tables alike.
constexpr const char* kCreateScopes = R"sql(
CREATE TABLE IF NOT EXISTS scopes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    filters TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    display_order INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_scopes_display_order ON scopes(display_order);
)sql";

// CHECK (id = 1) limits the table to one row, which OR IGNORE seeds once and then leaves with its
// stored values. A divider position of 85 would be refused, while 20 and 80 are both accepted.
constexpr const char* kCreatePaneState = R"sql(
CREATE TABLE IF NOT EXISTS pane_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    split_enabled INTEGER NOT NULL DEFAULT 0,
    active_pane TEXT NOT NULL DEFAULT 'left' CHECK (active_pane IN ('left', 'right')),
    divider_position REAL NOT NULL DEFAULT 50.0 CHECK (divider_position >= 20.0 AND divider_position <= 80.0)
);
INSERT OR IGNORE INTO pane_state (id, split_enabled, active_pane, divider_position) VALUES (1, 0, 'left', 50.0);
)sql";

// NOCASE makes "Work" and "work" the same tag, though SQLite folds only ASCII letters. Deleting a
// file or a tag removes the links between them, never the row at the other end.
constexpr const char* kCreateTags = R"sql(
CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS file_tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_id INTEGER NOT NULL,
    tag_id INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    FOREIGN KEY (file_id) REFERENCES files(id) ON DELETE CASCADE,
    FOREIGN KEY (tag_id) REFERENCES tags(id) ON DELETE CASCADE,
    UNIQUE(file_id, tag_id)
);
CREATE INDEX IF NOT EXISTS idx_file_tags_file_id ON file_tags(file_id);
CREATE INDEX IF NOT EXISTS idx_file_tags_tag_id ON file_tags(tag_id);
)sql";

// created_at is text here, unlike the integer times of the tables around it.
constexpr const char* kCreateBatchRenameUndo = R"sql(
CREATE TABLE IF NOT EXISTS batch_rename_undo (
    id TEXT PRIMARY KEY,
    created_at TEXT NOT NULL,
    data TEXT NOT NULL
);
)sql";

// UNIQUE on file_id alone allows a file one label at most, where file_tags allows many tags. It
// also supplies the index for lookups by file, so only color_label_id needs one of its own.
constexpr const char* kCreateColorLabels = R"sql(
CREATE TABLE IF NOT EXISTS color_labels (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    color_key TEXT NOT NULL,
    sort_order INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_color_labels_sort_order ON color_labels(sort_order);
CREATE TABLE IF NOT EXISTS file_color_labels (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_id INTEGER NOT NULL UNIQUE,
    color_label_id INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    FOREIGN KEY (file_id) REFERENCES files(id) ON DELETE CASCADE,
    FOREIGN KEY (color_label_id) REFERENCES color_labels(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_file_color_labels_color_label_id ON file_color_labels(color_label_id);
)sql";

// The two etag tables have the same columns and key, so a folder can hold a current and a pending
// etag side by side.
constexpr const char* kCreateWebDavTables = R"sql(
CREATE TABLE IF NOT EXISTS webdav_source_state (
    source_id INTEGER PRIMARY KEY REFERENCES sources(id) ON DELETE CASCADE,
    capabilities TEXT NOT NULL,
    identity_fingerprint TEXT NOT NULL,
    probed_at TEXT,
    syncs_since_full_walk INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS webdav_folder_etags (
    source_id INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    etag TEXT NOT NULL,
    PRIMARY KEY (source_id, path)
);
CREATE TABLE IF NOT EXISTS webdav_folder_etags_pending (
    source_id INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    etag TEXT NOT NULL,
    PRIMARY KEY (source_id, path)
);
)sql";

// The folders of file operations in progress (operation_records.h).
constexpr const char* kCreateOperationRecords = R"sql(
CREATE TABLE IF NOT EXISTS operation_records (
    record_id INTEGER NOT NULL,
    path TEXT NOT NULL,
    scope TEXT NOT NULL CHECK (scope IN ('entries', 'tree')),
    PRIMARY KEY (record_id, path)
);
)sql";

// The temporary names of uploads to network sources in progress (pending_uploads.h).
constexpr const char* kCreatePendingUploads = R"sql(
CREATE TABLE IF NOT EXISTS pending_uploads (
    source_id INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    PRIMARY KEY (source_id, path)
);
)sql";

// The items of OneDrive sources by id, beside `files` and `folders`: Graph's change feed names
// each item's parent by id only, so a path is derived from the chain of parents, and an item
// whose parent has not arrived yet waits here with no path (remote_delta.h).
constexpr const char* kCreateDriveItems = R"sql(
CREATE TABLE IF NOT EXISTS drive_items (
    source_id INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
    item_id TEXT NOT NULL,
    parent_id TEXT,
    name TEXT NOT NULL,
    is_folder INTEGER NOT NULL,
    is_root INTEGER NOT NULL,
    size INTEGER,
    modified_at INTEGER,
    mime_type TEXT,
    path TEXT,
    PRIMARY KEY (source_id, item_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_drive_items_parent ON drive_items(source_id, parent_id);
CREATE INDEX IF NOT EXISTS idx_drive_items_path ON drive_items(source_id, path);
)sql";

Status run_sql(Connection& conn, const char* sql) { return conn.execute_batch(sql); }

// Adds the column when the probe does not find it.
Status add_column_if_missing(Connection& conn, const char* table, const char* column,
                             const char* declaration) {
  // SQLite has no IF NOT EXISTS for ADD COLUMN, and adding a column twice is an error.
  if (column_exists(conn, table, column)) return {};
  // Identifiers cannot be bound as parameters, so they are formatted into the statement; pass only
  // fixed names. A NOT NULL declaration needs a non-null default, or SQLite refuses it on a table
  // that has rows.
  return conn.execute_batch(
      fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, declaration));
}

Status scopes_step(Connection& conn) {
  auto has_views =
      conn.query_row("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name='views'",
                     [](const Row& row) { return row.boolean(0); });
  // The rename has to be tried before the create, because it fails if scopes already exists. Once
  // it has run, views is gone and later calls take the create branch, which then changes nothing.
  if (has_views && *has_views) return run_sql(conn, kRenameViews);
  return run_sql(conn, kCreateScopes);
}

// Probes for itself because add_column_if_missing does not tell whether it added anything, and the
// index is made here only after the column was just added.
Status is_hidden_step(Connection& conn) {
  if (column_exists(conn, "files", "is_hidden")) return {};
  if (auto added =
          conn.execute_batch("ALTER TABLE files ADD COLUMN is_hidden INTEGER NOT NULL DEFAULT 0");
      !added) {
    return added;
  }
  return conn.execute_batch(std::string(kFilesHiddenIndex));
}

// Rows already present get generation 0. Each column is probed separately, so a run that stopped
// between the two is completed by the next one.
Status generation_step(Connection& conn) {
  if (auto files =
          add_column_if_missing(conn, "files", "index_generation", "INTEGER NOT NULL DEFAULT 0");
      !files) {
    return files;
  }
  return add_column_if_missing(conn, "sources", "current_generation", "INTEGER NOT NULL DEFAULT 0");
}

// Refuses a catalogue written by a newer build before any step can change it.
Status check_schema_version(Connection& conn) {
  // SQLite answers 0 for a database that was never stamped, so a new file passes, as does one
  // stamped with exactly kSchemaVersion.
  ASSIGN_OR_RETURN(auto version, conn.query_row("PRAGMA user_version", int64_column));
  if (version > kSchemaVersion) {
    return std::unexpected(Error(fmt::format(
        "the catalogue was written by a newer version of Kendrivel (catalogue schema {}, this "
        "version reads up to {}); it was left unchanged",
        version, kSchemaVersion)));
  }
  return {};
}

// Runs last, so a failed step leaves the old number in place.
Status record_schema_version(Connection& conn) {
  ASSIGN_OR_RETURN(auto version, conn.query_row("PRAGMA user_version", int64_column));
  // Spares a write to the file when the catalogue is already current.
  if (version == kSchemaVersion) return {};
  return conn.execute_batch(fmt::format("PRAGMA user_version = {}", kSchemaVersion));
}

}  // namespace

bool column_exists(Connection& conn, std::string_view table, std::string_view column) {
  auto found = conn.query_row(
      "SELECT COUNT(*) > 0 FROM pragma_table_info(?1) WHERE name = ?2",
      [](const Row& row) { return row.boolean(0); }, table, column);
  return found && *found;
}

// Gives the stored CREATE text for searching, not for running, since quoted literals are lowered
// as well. It is empty when the table does not exist or the query fails.
std::string lowered_create_statement(Connection& conn, std::string_view table) {
  auto sql = conn.query_optional("SELECT sql FROM sqlite_master WHERE type='table' AND name=?1",
                                 text_column, table);
  if (!sql || !*sql) return {};
  std::string text = std::move(**sql);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    // Shifts only A to Z, whatever the locale: 'T' is 84 - 65 + 97 = 116, 't'. Bytes of multi-byte
    // UTF-8 characters pass unchanged.
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

Status init_db(Connection& conn) {
  using Step = std::function<Status(Connection&)>;
  // The trailing numbers count the steps after the version check, which must stay first;
  // record_schema_version must stay last.
  const Step steps[] = {
      check_schema_version,
      [](Connection& c) {
        return c.execute_batch(fmt::format(
            "{}{}CREATE TABLE IF NOT EXISTS sources {};{}CREATE TABLE IF NOT EXISTS files {};{}{}",
            kPragmas, kConnectionMemoryPragmas, kSourcesColumns, kSourcesIndex, kFilesColumns,
            kFilesIndexes, kBaseTables));
      },            // 1
      scopes_step,  // 2
      [](Connection& c) {
        return add_column_if_missing(c, "scopes", "view", "TEXT NOT NULL DEFAULT 'flat'");
      },
      is_hidden_step,                 // 4
      rebuild_files_for_unique_path,  // 5
      [](Connection& c) {
        // The inner format puts the three quoted names into the placeholder of kTabsColumns;
        // fmt::runtime leaves the check of that format string to run time. An existing tabs table
        // keeps its definition here.
        return c.execute_batch(
            fmt::format("CREATE TABLE IF NOT EXISTS tabs {};{}",
                        fmt::format(fmt::runtime(kTabsColumns), "'flat', 'folder', 'column'"),
                        kTabsIndex));
      },  // 6
      [](Connection& c) { return add_column_if_missing(c, "tabs", "navigation_path", "TEXT"); },
      [](Connection& c) { return add_column_if_missing(c, "tabs", "pane_id", "TEXT"); },
      [](Connection& c) { return run_sql(c, kCreatePaneState); },  // 9
      rebuild_tabs_for_columns,                                    // 10
      rebuild_tabs_for_grid,                                       // 11
      [](Connection& c) {
        return add_column_if_missing(c, "files", "is_bundle", "INTEGER NOT NULL DEFAULT 0");
      },
      [](Connection& c) { return add_column_if_missing(c, "files", "parent_path", "TEXT"); },
      [](Connection& c) { return add_column_if_missing(c, "folders", "parent_path", "TEXT"); },
      [](Connection& c) { return add_column_if_missing(c, "sources", "ignore_patterns", "TEXT"); },
      [](Connection& c) {
        return add_column_if_missing(c, "sources", "last_index_duration_ms", "INTEGER");
      },
      [](Connection& c) { return run_sql(c, kCreateTags); },             // 17
      [](Connection& c) { return run_sql(c, kCreateBatchRenameUndo); },  // 18
      [](Connection& c) { return run_sql(c, kCreateColorLabels); },      // 19
      seed_default_color_labels,                                         // 20
      [](Connection& c) {
        // Repeated on every call, so a value stored under this key would not survive the next one.
        return run_sql(c, "DELETE FROM settings WHERE key = 'shell_thumbnails_enabled'");
      },
      sources_migration,                                              // 22
      generation_step,                                                // 23
      [](Connection& c) { return run_sql(c, kCreateWebDavTables); },  // 24
      [](Connection& c) { return run_sql(c, kCreateOperationRecords); },
      [](Connection& c) { return run_sql(c, kCreateDriveItems); },
      [](Connection& c) { return run_sql(c, kCreatePendingUploads); },
      record_schema_version,
  };
  for (const auto& step : steps) {
    // The first failure ends the run. No transaction is opened around the list, and the next call
    // starts again from the top, passing over what is already done.
    if (auto done = step(conn); !done) return done;
  }
  return {};
}

}  // namespace kendrivel::persistence
