// The catalogue schema on fresh and legacy catalogue files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "persistence/listing_indexes.h"
#include "persistence/schema.h"
#include "persistence/sqlite.h"
#include "persistence/store.h"
#include "support/temp_dir.h"

namespace kendrivel::persistence {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Gives each test its own directory with a catalogue file. A test usually opens the file, puts an
// old schema into it, runs the migration and then compares what SQLite reports about tables and
// rows.
class SchemaTest : public ::testing::Test {
 protected:
  // Repeated calls open the same file, so a test can close one connection and look at the stored
  // result through another. If opening fails, the check is recorded, but the line below still uses
  // the connection.
  Connection open() {
    auto conn = Connection::open(dir_ / "kendrivel.db");
    EXPECT_TRUE(conn) << conn.error().message();
    return std::move(*conn);
  }

  // A failed ASSERT leaves just this helper and not the calling test, which goes on with its next
  // line. The SQL is printed with the error because the scripts hold many statements.
  static void exec(Connection& conn, const std::string& sql) {
    auto done = conn.execute_batch(sql);
    ASSERT_TRUE(done) << done.error().message() << "\n" << sql;
  }

  // Stands for a start that must succeed. A test that expects init_db to fail has to call it
  // directly.
  static void migrate(Connection& conn) {
    auto done = init_db(conn);
    ASSERT_TRUE(done) << done.error().message();
  }

  // Reads the first column of the rows as text. On an error the failure is recorded and an empty
  // list returned, so the caller's comparison still runs.
  static std::vector<std::string> texts(Connection& conn, const std::string& sql) {
    auto rows = conn.query_rows(sql, text_column);
    EXPECT_TRUE(rows) << rows.error().message();
    return rows.value_or(std::vector<std::string>{});
  }

  // Returns -1 after a failed query, a value that no count in these tests expects.
  static int64_t number(Connection& conn, const std::string& sql) {
    auto value = conn.query_row(sql, int64_column);
    EXPECT_TRUE(value) << value.error().message();
    return value.value_or(-1);
  }

  // Ordered by column position, so callers compare the order of the columns as well as their
  // names.
  static std::vector<std::string> columns(Connection& conn, const std::string& table) {
    return texts(conn, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
  }

  // Every schema object and every row of every table, as text.
  static std::vector<std::string> dump(Connection& conn) {
    // Indexes that SQLite makes for UNIQUE constraints have no SQL text. Without IFNULL their
    // whole line would become NULL.
    std::vector<std::string> lines = texts(
        conn,
        "SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name");
    for (const auto& table :
         texts(conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      std::string list;
      for (const auto& column : columns(conn, table)) {
        // quote() keeps apart values that would look alike as text, such as NULL and 'NULL' or 1
        // and '1'. The array then packs a row of any width into the one column that texts() reads.
        list += (list.empty() ? "" : ", ") + ("quote(\"" + column + "\")");
      }
      for (auto& row : texts(conn, "SELECT json_array(" + list + ") FROM \"" + table + "\"")) {
        lines.push_back(table + " " + row);
      }
    }
    return lines;
  }

  testing::TempDir dir_;
};

// The order is part of the expectation. SQLite appends a column added by ALTER TABLE at the end,
// so an old table extended in place has to receive its new columns in just this order.
const std::vector<std::string> kFilesColumns = {
    "id",        "source_id",   "name",       "extension",    "path",
    "size",      "modified_at", "archive_id", "archive_path", "remote_id",
    "mime_type", "is_hidden",   "is_bundle",  "parent_path",  "index_generation"};
// Compared after a fresh start and after the rebuild of an old table, so both ways have to lead to
// the same layout.
const std::vector<std::string> kSourcesColumns = {"id",
                                                  "type",
                                                  "name",
                                                  "path",
                                                  "provider",
                                                  "account_id",
                                                  "email",
                                                  "delta_token",
                                                  "sync_status",
                                                  "file_count",
                                                  "last_synced_at",
                                                  "created_at",
                                                  "ignore_patterns",
                                                  "last_index_duration_ms",
                                                  "connector_config",
                                                  "credential_key",
                                                  "current_generation"};
// navigation_path stands before is_active here, a position that appending a column to an older
// table cannot reach.
const std::vector<std::string> kTabsColumns = {
    "id",        "position",    "location_type",  "location_id",       "folder_path",
    "view_mode", "sort_column", "sort_direction", "filter_criteria",   "navigation_path",
    "is_active", "pane_id",     "column_path",    "column_selections", "column_focus_index"};

TEST_F(SchemaTest, FreshCatalogueHasExactlyTheCurrentSchemaAndSeededRows) {
  Connection conn = open();
  migrate(conn);

  // Collected into a set because the order in which objects are created is not of interest. The
  // automatic indexes are left out, as SQLite picks their names itself.
  std::set<std::string> objects;
  for (auto& object : texts(conn,
                            "SELECT type || ' ' || name FROM sqlite_master "
                            "WHERE name NOT LIKE 'sqlite_autoindex_%'")) {
    objects.insert(object);
  }
  // The sets must be equal, so an object too many fails as well as one missing. sqlite_sequence is
  // SQLite's own table and appears with the first AUTOINCREMENT table. A fresh catalogue has no
  // idx_files_is_hidden, unlike some migrated ones below.
  const std::set<std::string> expected = {"table sources",
                                          "table sqlite_sequence",
                                          "table files",
                                          "table settings",
                                          "table folders",
                                          "table scopes",
                                          "table tabs",
                                          "table pane_state",
                                          "table tags",
                                          "table file_tags",
                                          "table batch_rename_undo",
                                          "table color_labels",
                                          "table file_color_labels",
                                          "table webdav_source_state",
                                          "table webdav_folder_etags",
                                          "table webdav_folder_etags_pending",
                                          "table operation_records",
                                          "table drive_items",
                                          "table pending_uploads",
                                          "index idx_drive_items_parent",
                                          "index idx_drive_items_path",
                                          "index idx_sources_type",
                                          "index idx_files_source_modified",
                                          "index idx_files_remote_id",
                                          "index idx_files_archive_id",
                                          "index idx_files_extension",
                                          "index idx_folders_source_id",
                                          "index idx_scopes_display_order",
                                          "index idx_tabs_position",
                                          "index idx_file_tags_file_id",
                                          "index idx_file_tags_tag_id",
                                          "index idx_color_labels_sort_order",
                                          "index idx_file_color_labels_color_label_id"};
  EXPECT_EQ(objects, expected);

  EXPECT_THAT(columns(conn, "files"), ElementsAreArray(kFilesColumns));
  EXPECT_THAT(columns(conn, "sources"), ElementsAreArray(kSourcesColumns));
  EXPECT_THAT(columns(conn, "tabs"), ElementsAreArray(kTabsColumns));
  EXPECT_THAT(columns(conn, "scopes"),
              ElementsAre("id", "name", "filters", "created_at", "display_order", "view"));
  // The allowed view modes live in a constraint of the table, which the column list does not show,
  // so the stored statement is searched for the newest mode.
  EXPECT_THAT(lowered_create_statement(conn, "tabs"), HasSubstr("'grid'"));

  // The labels are read by id, which shows that they were inserted in the order of their
  // sort_order.
  EXPECT_THAT(
      texts(conn,
            "SELECT name || '/' || color_key || '/' || sort_order FROM color_labels ORDER BY id"),
      ElementsAre("Urgent/red/0", "In progress/amber/1", "Waiting/blue/2", "Done/green/3",
                  "Archive/gray/4"));
  // This flag is the one setting a fresh catalogue holds. It records that the labels were seeded.
  EXPECT_THAT(texts(conn, "SELECT key || '=' || value FROM settings"),
              ElementsAre("color_labels_seeded=true"));
  // There is exactly one row, with id 1. The divider prints as 50.0 and not 50, so it is stored as
  // a floating-point number.
  EXPECT_THAT(
      texts(conn,
            "SELECT json_array(id, split_enabled, active_pane, divider_position) FROM pane_state"),
      ElementsAre("[1,0,\"left\",50.0]"));
  EXPECT_EQ(number(conn, "PRAGMA auto_vacuum"), 2);  // incremental
  // The migration has to leave the version number in the file equal to the constant in the code.
  EXPECT_EQ(number(conn, "PRAGMA user_version"), kSchemaVersion);
}

// The catalogue's own additions beside the schema, as the background build leaves them.
const std::set<std::string> kListingIndexObjects = {"table file_names",
                                                    "table file_name_trigrams",
                                                    "table file_name_trigrams_data",
                                                    "table file_name_trigrams_idx",
                                                    "table file_name_trigrams_docsize",
                                                    "table file_name_trigrams_config",
                                                    "trigger file_names_indexed",
                                                    "trigger files_name_added",
                                                    "trigger files_name_changed",
                                                    "index idx_files_name_listing",
                                                    "index idx_files_size_listing",
                                                    "index idx_files_source_name_listing",
                                                    "index idx_files_source_size_listing",
                                                    "index idx_files_source_modified_listing",
                                                    "index idx_files_source_path_listing",
                                                    "table file_rows_version",
                                                    "trigger file_rows_added",
                                                    "trigger file_rows_removed",
                                                    "trigger file_rows_changed",
                                                    "trigger file_rows_moved"};

TEST_F(SchemaTest, ListingIndexesAddExactlyTheirOwnObjects) {
  std::set<std::string> before;
  {
    // The block closes this connection before the database opens the same file. The snapshot also
    // contains the automatic indexes, which does no harm because it is used just to leave out what
    // existed before.
    Connection conn = open();
    migrate(conn);
    for (auto& object : texts(conn, "SELECT type || ' ' || name FROM sqlite_master")) {
      before.insert(object);
    }
  }
  {
    // The build needs a Database and not a bare connection. It is closed at the end of the block,
    // so the check below reads what was left in the file.
    auto db = Database::open(dir_ / "kendrivel.db");
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(build_listing_indexes(*db));
  }
  Connection conn = open();
  std::set<std::string> added;
  for (auto& object : texts(conn,
                            "SELECT type || ' ' || name FROM sqlite_master "
                            "WHERE name NOT LIKE 'sqlite_autoindex_%'")) {
    if (!before.contains(object)) added.insert(object);
  }
  // The tables ending in _data, _idx, _docsize and _config are made by FTS5 for the trigram table.
  // There is none ending in _content, since the names themselves are kept in file_names.
  EXPECT_EQ(added, kListingIndexObjects);
  // The indexes stand beside the schema: the files table must not gain a column from them.
  EXPECT_THAT(columns(conn, "files"), ElementsAreArray(kFilesColumns));
}

TEST_F(SchemaTest, SecondRunChangesNothing) {
  Connection conn = open();
  migrate(conn);
  // A setting of the user gives the second run something that it could wrongly overwrite or
  // delete.
  exec(conn, "INSERT INTO settings (key, value) VALUES ('theme', 'dark')");
  const auto before = dump(conn);
  // Counts the rows written through this connection so far. It catches a row rewritten with equal
  // values, or deleted and put back, which a comparison of the two dumps would not notice.
  const int changes_before = sqlite3_total_changes(conn.handle());
  migrate(conn);
  EXPECT_EQ(sqlite3_total_changes(conn.handle()), changes_before);
  EXPECT_EQ(dump(conn), before);
}

TEST_F(SchemaTest, ViewsBecomeScopes) {
  Connection conn = open();
  // An older catalogue with views in place of scopes. The ids 4 and 9 leave gaps, so copied rows
  // that were numbered anew would be noticed.
  exec(conn, R"sql(
    CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);
    INSERT INTO settings VALUES ('default_startup_type', 'view');
    CREATE TABLE views (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
        filters TEXT NOT NULL, created_at INTEGER NOT NULL, display_order INTEGER NOT NULL);
    CREATE INDEX idx_views_display_order ON views(display_order);
    INSERT INTO views (id, name, filters, created_at, display_order) VALUES
        (4, 'Photos', '{}', 10, 0), (9, 'Music', '{}', 11, 1);
  )sql");
  migrate(conn);
  // The ids stay as they were, and the view column, which the old table did not have, is filled
  // with flat.
  EXPECT_THAT(texts(conn, "SELECT id || ' ' || name || ' ' || view FROM scopes ORDER BY id"),
              ElementsAre("4 Photos flat", "9 Music flat"));
  // Neither the old table nor its index may remain under the old name.
  EXPECT_EQ(
      number(
          conn,
          "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('views', 'idx_views_display_order')"),
      0);
  EXPECT_EQ(
      number(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_scopes_display_order'"),
      1);
  // The stored start-up type has to follow the rename, as its value "view" named the kind of thing
  // that is now a scope.
  EXPECT_THAT(texts(conn, "SELECT value FROM settings WHERE key = 'default_startup_type'"),
              ElementsAre("scope"));
}

// An old `files` table whose path alone is unique, with a tag pointing at one of its rows.
constexpr const char* kOldFilesWithUniquePath = R"sql(
  CREATE TABLE sources (id INTEGER PRIMARY KEY AUTOINCREMENT,
      type TEXT NOT NULL CHECK(type IN ('local', 'cloud', 'network')), name TEXT NOT NULL, path TEXT,
      provider TEXT, account_id TEXT UNIQUE, email TEXT, delta_token TEXT,
      sync_status TEXT DEFAULT 'idle', file_count INTEGER NOT NULL DEFAULT 0, last_synced_at INTEGER,
      created_at INTEGER NOT NULL, ignore_patterns TEXT, last_index_duration_ms INTEGER,
      connector_config TEXT, credential_key TEXT);
  INSERT INTO sources (id, type, name, created_at) VALUES (1, 'local', 'a', 0), (2, 'local', 'b', 0);
  CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, source_id INTEGER NOT NULL,
      name TEXT NOT NULL, extension TEXT, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL,
      modified_at INTEGER NOT NULL, archive_id INTEGER REFERENCES files(id) ON DELETE CASCADE,
      archive_path TEXT, remote_id TEXT, mime_type TEXT, is_hidden INTEGER NOT NULL DEFAULT 0,
      is_bundle INTEGER NOT NULL DEFAULT 0,
      FOREIGN KEY (source_id) REFERENCES sources(id) ON DELETE CASCADE);
  INSERT INTO files (id, source_id, name, path, size, modified_at) VALUES
      (10, 1, 'x.txt', '/x.txt', 5, 100), (12, 1, 'y.zip', '/y.zip', 7, 200);
  INSERT INTO files (id, source_id, name, path, size, modified_at, archive_id, archive_path) VALUES
      (13, 1, 'm', '/y.zip/m', 1, 200, 12, 'm');
  CREATE TABLE tags (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE COLLATE NOCASE,
      created_at INTEGER NOT NULL);
  INSERT INTO tags VALUES (1, 'red', 0);
  CREATE TABLE file_tags (id INTEGER PRIMARY KEY AUTOINCREMENT, file_id INTEGER NOT NULL,
      tag_id INTEGER NOT NULL, created_at INTEGER NOT NULL,
      FOREIGN KEY (file_id) REFERENCES files(id) ON DELETE CASCADE,
      FOREIGN KEY (tag_id) REFERENCES tags(id) ON DELETE CASCADE, UNIQUE(file_id, tag_id));
  INSERT INTO file_tags VALUES (1, 10, 1, 0);
)sql";

TEST_F(SchemaTest, FilesWithUniquePathAreRebuiltKeepingRowsAndReferences) {
  Connection conn = open();
  // The script has an archive with one member and one tagged file, so the rebuild is tested with a
  // reference inside the table and one from outside.
  exec(conn, kOldFilesWithUniquePath);
  migrate(conn);

  // Paths are now unique within a source and no longer across the catalogue.
  EXPECT_THAT(lowered_create_statement(conn, "files"), HasSubstr("unique(source_id, path)"));
  EXPECT_THAT(columns(conn, "files"), ElementsAreArray(kFilesColumns));
  // The ids 10, 12 and 13 are kept with their gap, and the member still names 12 as its archive.
  EXPECT_THAT(
      texts(conn,
            "SELECT id || ' ' || path || ' ' || IFNULL(archive_id, '-') FROM files ORDER BY id"),
      ElementsAre("10 /x.txt -", "12 /y.zip -", "13 /y.zip/m 12"));
  // The id counter must come along too. Otherwise the ids of deleted files could be handed out
  // again.
  EXPECT_EQ(number(conn, "SELECT seq FROM sqlite_sequence WHERE name = 'files'"), 13);
  // With foreign keys enforced, dropping a table in SQLite first deletes its rows, and the cascade
  // would take this tag link with them. The rebuild has to avoid that.
  EXPECT_THAT(texts(conn, "SELECT file_id || ':' || tag_id FROM file_tags"), ElementsAre("10:1"));
  // Indexes vanish with the table they belong to, so they must be made again after the rebuild.
  // Here idx_files_is_hidden is among them, though a fresh catalogue lacks it.
  EXPECT_EQ(number(conn,
                   "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                   "('idx_files_source_modified', 'idx_files_remote_id', 'idx_files_archive_id', "
                   "'idx_files_extension', 'idx_files_is_hidden')"),
            5);
  // Source 2 stores the same path that source 1 already has. The old constraint would have refused
  // this row.
  exec(conn,
       "INSERT INTO files (source_id, name, path, size, modified_at) VALUES (2, 'x.txt', '/x.txt', "
       "1, 1)");
  // The archive's members still follow it.
  exec(conn, "DELETE FROM files WHERE id = 12");
  // The count of 0 shows that the reference points at the rebuilt table and that foreign keys are
  // enforced again on this connection.
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM files WHERE id = 13"), 0);
}

TEST_F(SchemaTest, FilesRebuildDropsTheListingIndexes) {
  Connection conn = open();
  exec(conn, kOldFilesWithUniquePath);
  // Sets up a part of the listing objects. The index and the trigger hang on files and go when
  // that table is dropped, but file_names and its trigram table stand alone and need a drop of
  // their own.
  exec(conn, R"sql(
    CREATE TABLE file_names (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
    CREATE VIRTUAL TABLE file_name_trigrams USING fts5(
        name, content='file_names', content_rowid='id', tokenize='trigram', detail='none');
    CREATE INDEX idx_files_name_listing ON files(name COLLATE NOCASE, id);
    CREATE TRIGGER files_name_added AFTER INSERT ON files BEGIN
      INSERT OR IGNORE INTO file_names (name) VALUES (new.name);
    END;
  )sql");
  migrate(conn);
  // Goes through the full list and not just the objects created above, so the migration may not
  // build the missing ones either.
  for (const std::string& object : kListingIndexObjects) {
    EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type || ' ' || name = '" +
                               object + "'"),
              0)
        << object;
  }
  // Dropping the listing objects must not cost any file row.
  EXPECT_THAT(texts(conn, "SELECT path FROM files ORDER BY id"),
              ElementsAre("/x.txt", "/y.zip", "/y.zip/m"));
}

TEST_F(SchemaTest, FilesOfAnotherShapeAreRebuiltByTheirSharedColumns) {
  // The path is unique by itself here, which calls for a rebuild, and the columns differ on both
  // sides: the copy can take over just those that both tables know.
  Connection conn = open();
  // No is_bundle, and a parent_path and a column of its own already there.
  exec(conn, R"sql(
    CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, source_id INTEGER NOT NULL,
        name TEXT NOT NULL, extension TEXT, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL,
        modified_at INTEGER NOT NULL, archive_id INTEGER, archive_path TEXT, remote_id TEXT,
        mime_type TEXT, is_hidden INTEGER NOT NULL DEFAULT 0, parent_path TEXT, thumbnail BLOB);
    INSERT INTO files (id, source_id, name, extension, path, size, modified_at, remote_id, parent_path)
        VALUES (3, 1, 'a.pdf', 'pdf', '/d/a.pdf', 42, 99, 'r-1', '/d');
  )sql");
  migrate(conn);
  // The thumbnail column is gone and is_bundle has been added, in the usual order.
  EXPECT_THAT(columns(conn, "files"), ElementsAreArray(kFilesColumns));
  // The row keeps its id and values, and is_bundle reads 0, as the old table had nothing to copy.
  // Its source 1 has no row in this catalogue, and the file is kept all the same.
  EXPECT_THAT(texts(conn,
                    "SELECT json_array(id, source_id, name, extension, path, size, modified_at, "
                    "remote_id, is_bundle) FROM files"),
              ElementsAre("[3,1,\"a.pdf\",\"pdf\",\"/d/a.pdf\",42,99,\"r-1\",0]"));
}

TEST_F(SchemaTest, CompositeUniqueWrittenWithABlankIsNotRebuilt) {
  Connection conn = open();
  // The constraint has the right columns but a blank after UNIQUE. A check that looks for one
  // exact spelling would take this table for an old one and rebuild it for nothing.
  exec(conn, R"sql(
    CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, source_id INTEGER NOT NULL,
        name TEXT NOT NULL, extension TEXT, path TEXT NOT NULL, size INTEGER NOT NULL,
        modified_at INTEGER NOT NULL, archive_id INTEGER REFERENCES files(id) ON DELETE CASCADE,
        archive_path TEXT, remote_id TEXT, mime_type TEXT, is_hidden INTEGER NOT NULL DEFAULT 0,
        is_bundle INTEGER NOT NULL DEFAULT 0, UNIQUE (source_id, path));
  )sql");
  migrate(conn);
  // The blank is still there, so the original statement was kept. A rebuilt table would read
  // "unique(source_id, path)", as in the test with old unique paths.
  EXPECT_THAT(lowered_create_statement(conn, "files"), HasSubstr("unique (source_id, path)"));
  // A second sign that no rebuild took place: that index is found after a rebuild, or when the
  // hidden column had to be added.
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_files_is_hidden'"),
            0);
}

TEST_F(SchemaTest, FilesWithoutHiddenFlagGetTheColumnAndItsIndex) {
  Connection conn = open();
  // The unique constraint is already the current one. What the table lacks are the four columns
  // that follow mime_type in the expected list.
  exec(conn, R"sql(
    CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, source_id INTEGER NOT NULL,
        name TEXT NOT NULL, extension TEXT, path TEXT NOT NULL, size INTEGER NOT NULL,
        modified_at INTEGER NOT NULL, archive_id INTEGER REFERENCES files(id) ON DELETE CASCADE,
        archive_path TEXT, remote_id TEXT, mime_type TEXT, UNIQUE(source_id, path));
    INSERT INTO files (source_id, name, path, size, modified_at) VALUES (1, 'a', '/a', 1, 1), (1, 'b', '/b', 1, 1);
  )sql");
  migrate(conn);
  // Matches only if the missing columns follow mime_type in the order is_hidden, is_bundle,
  // parent_path, index_generation.
  EXPECT_THAT(columns(conn, "files"), ElementsAreArray(kFilesColumns));
  // Rows that existed before the column get 0, so old files count as not hidden.
  EXPECT_THAT(texts(conn, "SELECT is_hidden FROM files"), ElementsAre("0", "0"));
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_files_is_hidden'"),
            1);
}

TEST_F(SchemaTest, TabsWithoutColumnsAreRebuiltTwiceKeepingTheirRows) {
  Connection conn = open();
  // This table allows two view modes and lacks the navigation, pane and column-view fields. The
  // rows are inserted in reverse of their position, so a copy that numbered them by insertion
  // would be noticed.
  exec(conn, R"sql(
    CREATE TABLE tabs (id TEXT PRIMARY KEY, position INTEGER NOT NULL,
        location_type TEXT NOT NULL CHECK (location_type IN ('source', 'scope')),
        location_id INTEGER NOT NULL, folder_path TEXT,
        view_mode TEXT NOT NULL CHECK (view_mode IN ('flat', 'folder')),
        sort_column TEXT NOT NULL, sort_direction TEXT NOT NULL CHECK (sort_direction IN ('asc', 'desc')),
        filter_criteria TEXT, is_active INTEGER NOT NULL DEFAULT 0);
    INSERT INTO tabs (id, position, location_type, location_id, view_mode, sort_column, sort_direction, is_active)
        VALUES ('t-2', 1, 'source', 3, 'folder', 'name', 'asc', 1), ('t-1', 0, 'scope', 1, 'flat', 'size', 'desc', 0);
  )sql");
  migrate(conn);
  // The old table ends in is_active, but the expected order has navigation_path before it.
  // Appending columns is therefore not enough, and the table has to be rebuilt.
  EXPECT_THAT(columns(conn, "tabs"), ElementsAreArray(kTabsColumns));
  // The text ids, positions, modes and the active flag come through the rebuild unchanged.
  EXPECT_THAT(texts(conn,
                    "SELECT id || ' ' || position || ' ' || view_mode || ' ' || is_active FROM "
                    "tabs ORDER BY position"),
              ElementsAre("t-1 0 flat 0", "t-2 1 folder 1"));
  // The old constraint allowed flat and folder, so this update passes only once the constraint was
  // replaced.
  exec(conn, "UPDATE tabs SET view_mode = 'grid' WHERE id = 't-1'");
  // The index has to be there once the migration is done, whatever happened to the table on the
  // way.
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_tabs_position'"), 1);
}

// Sources that only allowed local and cloud; ids up to 7 were handed out, 6 and 7 deleted.
constexpr const char* kOldSources = R"sql(
  CREATE TABLE sources (id INTEGER PRIMARY KEY AUTOINCREMENT,
      type TEXT NOT NULL CHECK(type IN ('local', 'cloud')), name TEXT NOT NULL, path TEXT,
      provider TEXT, account_id TEXT UNIQUE, email TEXT, delta_token TEXT,
      sync_status TEXT DEFAULT 'idle', file_count INTEGER NOT NULL DEFAULT 0, last_synced_at INTEGER,
      created_at INTEGER NOT NULL, ignore_patterns TEXT, last_index_duration_ms INTEGER);
  INSERT INTO sources (type, name, created_at) VALUES ('local', 's1', 0), ('local', 's2', 0),
      ('cloud', 's3', 0), ('local', 's4', 0), ('local', 's5', 0), ('local', 's6', 0), ('local', 's7', 0);
  DELETE FROM sources WHERE id IN (6, 7);
  CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, source_id INTEGER NOT NULL,
      name TEXT NOT NULL, extension TEXT, path TEXT NOT NULL, size INTEGER NOT NULL,
      modified_at INTEGER NOT NULL, archive_id INTEGER REFERENCES files(id) ON DELETE CASCADE,
      archive_path TEXT, remote_id TEXT, mime_type TEXT, is_hidden INTEGER NOT NULL DEFAULT 0,
      is_bundle INTEGER NOT NULL DEFAULT 0,
      FOREIGN KEY (source_id) REFERENCES sources(id) ON DELETE CASCADE, UNIQUE(source_id, path));
  INSERT INTO files (source_id, name, path, size, modified_at) VALUES (5, 'f', '/f', 1, 1), (3, 'g', '/g', 1, 1);
)sql";

TEST_F(SchemaTest, SourcesMigrationCarriesTheIdCounterAndKeepsReferencingRows) {
  Connection conn = open();
  // The type constraint of this table refuses 'network'. SQLite cannot alter a CHECK in place, so
  // the table has to be rebuilt while files refer to it.
  exec(conn, kOldSources);
  migrate(conn);
  EXPECT_THAT(columns(conn, "sources"), ElementsAreArray(kSourcesColumns));
  // The inner query sorts the ids before group_concat joins them, so the text does not depend on
  // the order of the rows in the table.
  EXPECT_THAT(texts(conn, "SELECT group_concat(id) FROM (SELECT id FROM sources ORDER BY id)"),
              ElementsAre("1,2,3,4,5"));
  // Both files refer to sources by a cascading key. Dropping the old table with enforcement on
  // would have deleted them.
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM files"), 2);
  // The counter row must not be left under the temporary name of the new table.
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sqlite_sequence WHERE name = 'sources_new'"), 0);
  // The new type is accepted, and the row gets id 8. The old counter stood at 7, while counting on
  // from the highest remaining id would give 6 and reuse the id of a deleted source.
  exec(conn, "INSERT INTO sources (type, name, created_at) VALUES ('network', 'dav', 0)");
  EXPECT_EQ(conn.last_insert_rowid(), 8);
  // Foreign keys are enforced again after the rebuild.
  exec(conn, "DELETE FROM sources WHERE id = 5");
  // Deleting source 5 takes its file with it, so the file of source 3 is the one left.
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM files"), 1);
}

TEST_F(SchemaTest, EmptySourcesThatNeverHandedOutAnIdGetNoCounter) {
  Connection conn = open();
  // The same old constraint as above, but no row was ever inserted, and SQLite writes a counter
  // row just with the first insert.
  exec(conn, R"sql(
    CREATE TABLE sources (id INTEGER PRIMARY KEY AUTOINCREMENT,
        type TEXT NOT NULL CHECK(type IN ('local', 'cloud')), name TEXT NOT NULL, path TEXT,
        provider TEXT, account_id TEXT UNIQUE, email TEXT, delta_token TEXT,
        sync_status TEXT DEFAULT 'idle', file_count INTEGER NOT NULL DEFAULT 0,
        last_synced_at INTEGER, created_at INTEGER NOT NULL, ignore_patterns TEXT,
        last_index_duration_ms INTEGER);
  )sql");
  migrate(conn);
  // Shows that the rebuild did happen, so the count below is not 0 merely because the table was
  // left alone.
  EXPECT_THAT(lowered_create_statement(conn, "sources"), HasSubstr("'network'"));
  // The pattern also covers sources_new. Copying a counter that does not exist must not leave a
  // row behind, neither under the old name nor under the temporary one.
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sqlite_sequence WHERE name LIKE 'sources%'"), 0);
}

TEST_F(SchemaTest, ExistingPaneStateIsKeptAndRetiredSettingRemoved) {
  Connection conn = open();
  migrate(conn);
  // Changes the pane row away from its seeded values and adds a setting that the migration is to
  // remove.
  exec(conn,
       "UPDATE pane_state SET split_enabled = 1, active_pane = 'right', divider_position = 30.0;"
       "INSERT INTO settings VALUES ('shell_thumbnails_enabled', 'true');");
  // The second start must create the pane row only if there is none, so the values 1, right and
  // 30.0 have to survive, while the retired setting goes.
  migrate(conn);
  EXPECT_THAT(
      texts(conn,
            "SELECT json_array(split_enabled, active_pane, divider_position) FROM pane_state"),
      ElementsAre("[1,\"right\",30.0]"));
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM settings WHERE key = 'shell_thumbnails_enabled'"),
            0);
}

TEST_F(SchemaTest, FailedSeedingStoresNoLabelAndStopsStartUp) {
  Connection conn = open();
  migrate(conn);
  // Removing the labels and the flag makes the next start seed again. The trigger lets the labels
  // with sort_order 0 and 1 in and aborts at 2, so the failure comes after some rows were written.
  exec(conn,
       "DELETE FROM color_labels; DELETE FROM settings WHERE key = 'color_labels_seeded';"
       "CREATE TRIGGER refuse_third AFTER INSERT ON color_labels WHEN NEW.sort_order = 2 "
       "BEGIN SELECT RAISE(ABORT, 'no more labels'); END;");
  // Called directly, since migrate() would report the expected error as a failed test.
  auto done = init_db(conn);
  ASSERT_FALSE(done);
  // The text of the trigger must reach the caller, so that the cause of a failed start can be
  // seen.
  EXPECT_THAT(done.error().message(), HasSubstr("no more labels"));
  // 0 and not 2: the labels inserted before the failure have to be rolled back with it.
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM color_labels"), 0);
  // Had the flag been stored, the next start would take the labels as seeded and leave the table
  // empty for good.
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM settings WHERE key = 'color_labels_seeded'"), 0);
  EXPECT_THAT(texts(conn, "SELECT value FROM settings"), Not(::testing::Contains("true")));
}

}  // namespace
}  // namespace kendrivel::persistence
