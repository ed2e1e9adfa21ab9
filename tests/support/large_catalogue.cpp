/*
 * Builds catalogues in SQL batches whose recursive queries generate the rows inside SQLite,
 * instead of one insert per row from C++. Once the database is open, changes go through its writer
 * and questions through a reader, and an error result becomes a runtime_error.
 */
#include "support/large_catalogue.h"

#include <stdexcept>

#include <fmt/format.h>

namespace kendrivel::testing {

using persistence::Connection;
using persistence::Database;

persistence::Database catalogue_with_free_pages(const std::filesystem::path& file, bool incremental,
                                                int free_mib) {
  {
    auto raw = Connection::open(file);
    if (!raw) throw std::runtime_error(raw.error().message());
    // The table "keep" stays, so the file is not empty and keeps its auto-vacuum mode.
    auto filled = raw->execute_batch(
        fmt::format("PRAGMA auto_vacuum = {}; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
                    "CREATE TABLE keep (x); CREATE TABLE ballast (b BLOB);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {})"
                    " INSERT INTO ballast SELECT zeroblob(1048576) FROM n;"
                    "DROP TABLE ballast;",
                    incremental ? "INCREMENTAL" : "NONE", free_mib));
    if (!filled) throw std::runtime_error(filled.error().message());
  }
  auto db = Database::open(file);
  if (!db) throw std::runtime_error(db.error().message());
  return std::move(*db);
}

void exec_sql(const Database& db, const std::string& sql) {
  auto done = db.with_writer([&](Connection& c) { return c.execute_batch(sql); });
  if (!done) throw std::runtime_error(done.error().message() + "\n" + sql);
}

// With others 3 and members 2 the files are /a.zip, /d/f2, /d/f3, /a.zip/m1 and /a.zip/m2, and
// file_count is 5. The archive is one of the others, so members need others to be at least 1, and
// it must be inserted before the rows that look up its id. The "> 0" conditions are needed because
// each recursion yields its first row even for a count of 0. The status goes into the SQL as it
// stands and must hold no quote.
void add_filled_source(const Database& db, int64_t id, const std::string& status, int64_t members,
                       int64_t others, int64_t folders) {
  exec_sql(db, fmt::format(
                   "INSERT INTO sources (id, type, name, path, sync_status, file_count, created_at)"
                   " VALUES ({0}, 'local', 'source {0}', '/data/{0}', '{1}', {2}, 0);"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {3})"
                   " INSERT INTO files (source_id, name, path, size, modified_at)"
                   " SELECT {0}, CASE WHEN i = 1 AND {4} > 0 THEN 'a.zip' ELSE 'f' || i END,"
                   " CASE WHEN i = 1 AND {4} > 0 THEN '/a.zip' ELSE '/d/f' || i END, 1, 0 FROM n "
                   "WHERE {3} > 0;"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {4})"
                   " INSERT INTO files (source_id, name, path, size, modified_at, archive_id,"
                   " archive_path) SELECT {0}, 'm' || i, '/a.zip/m' || i, 1, 0,"
                   " (SELECT id FROM files WHERE source_id = {0} AND path = '/a.zip'), 'm' || i"
                   " FROM n WHERE {4} > 0;"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {5})"
                   " INSERT INTO folders (source_id, path, name, created_at)"
                   " SELECT {0}, '/d' || i, 'd' || i, 0 FROM n WHERE {5} > 0;",
                   id, status, members + others, others, members, folders));
}

int64_t query_int(const Database& db, const std::string& sql) {
  auto value =
      db.with_reader([&](Connection& c) { return c.query_row(sql, persistence::int64_column); });
  if (!value) throw std::runtime_error(value.error().message() + "\n" + sql);
  return *value;
}

}  // namespace kendrivel::testing
