/*
 * Builds and runs the SQL behind the stored file counts and the counts taken before a delete. The
 * reader variants borrow a connection and pass it to the same lookup, while the delete counts and
 * the adjustment run on the caller's connection, and so inside its transaction.
 */
#include "persistence/counts.h"

#include <fmt/ranges.h>

#include "util/expected_macros.h"

namespace kendrivel::persistence {

Result<int64_t> select_file_count(Connection& conn, int64_t source_id) {
  return conn.query_row(
      "SELECT file_count FROM sources WHERE id = ?1",
      [](const Row& row) { return row.checked_int64(0); }, source_id);
}

Result<int64_t> with_reader_source_file_count(const Database& db, int64_t source_id) {
  return db.with_reader([&](Connection& conn) { return select_file_count(conn, source_id); });
}

Result<int64_t> with_reader_source_file_count_text(const Database& db, int64_t source_id) {
  return with_reader_source_file_count(db, source_id);
}

// With "id = ?1" naming an archive of three members the count is 4: the row itself and its
// members. OR tests each row once, so a member that also meets the condition isn't counted twice.
std::string count_files_where_sql(std::string_view condition) {
  return fmt::format(
      "SELECT COUNT(*) FROM files WHERE ({0}) OR archive_id IN (SELECT id FROM files WHERE ({0}))",
      condition);
}

Result<std::vector<std::pair<int64_t, int64_t>>> count_files_by_source_for_ids(
    Connection& conn, const std::vector<int64_t>& ids) {
  // An empty list would have no ids to join and no source to report.
  if (ids.empty()) return std::vector<std::pair<int64_t, int64_t>>();
  // Integers only, so writing them into the statement text is safe.
  const std::string list = fmt::format("{}", fmt::join(ids, ","));
  return conn.query_rows(
      fmt::format("SELECT source_id, COUNT(*) FROM files WHERE id IN ({0}) OR archive_id IN ({0}) "
                  "GROUP BY source_id",
                  list),
      [](const Row& row) { return std::pair(row.int64(0), row.int64(1)); });
}

// The addition happens inside the statement, so no earlier read can go stale; a negative delta
// subtracts.
Status adjust_file_count(Connection& conn, int64_t source_id, int64_t delta) {
  if (delta == 0) return {};
  RETURN_IF_ERROR(conn.execute("UPDATE sources SET file_count = file_count + ?1 WHERE id = ?2",
                               delta, source_id));
  return {};
}

}  // namespace kendrivel::persistence
