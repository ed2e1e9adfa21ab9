/*
 * Keeps the pending_uploads table as plain pairs of source id and path, adding and deleting
 * through the database's writer and listing through a reader.
 */
#include "persistence/pending_uploads.h"

#include "util/expected_macros.h"

namespace kendrivel::persistence {

Status record_pending_upload(const Database& db, int64_t source_id, std::string_view path) {
  return db.with_writer([&](Connection& conn) -> Status {
    // OR IGNORE drops a row that would break a uniqueness constraint and still answers success, so
    // the caller does not learn whether a row was added.
    RETURN_IF_ERROR(
        conn.execute("INSERT OR IGNORE INTO pending_uploads (source_id, path) VALUES (?1, ?2)",
                     source_id, path));
    return {};
  });
}

Status forget_pending_upload(const Database& db, int64_t source_id, std::string_view path) {
  return db.with_writer([&](Connection& conn) -> Status {
    // A pair that is not in the table matches no row, which counts as success.
    RETURN_IF_ERROR(conn.execute("DELETE FROM pending_uploads WHERE source_id = ?1 AND path = ?2",
                                 source_id, path));
    return {};
  });
}

Result<std::vector<PendingUpload>> read_pending_uploads(const Database& db) {
  return db.with_reader([](Connection& conn) {
    return conn.query_rows("SELECT source_id, path FROM pending_uploads ORDER BY rowid",
                           [](const Row& row) {
                             return PendingUpload{row.int64(0), row.text(1)};
                           });
  });
}

}  // namespace kendrivel::persistence
