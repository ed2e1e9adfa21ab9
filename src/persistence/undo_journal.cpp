#include "persistence/undo_journal.h"

#include "util/expected_macros.h"

namespace kendrivel::persistence {

Status insert_undo_record(const Database& db, std::string_view id, std::string_view data) {
  return db.with_writer([&](Connection& conn) -> Status {
    RETURN_IF_ERROR(conn.execute(
        "INSERT INTO batch_rename_undo (id, created_at, data) VALUES (?1, datetime('now'), ?2)", id,
        data));
    return {};
  });
}

Status update_undo_record(const Database& db, std::string_view id, std::string_view data) {
  return db.with_writer([&](Connection& conn) -> Status {
    ASSIGN_OR_RETURN(const int changed,
                     conn.execute("UPDATE batch_rename_undo SET data = ?2 WHERE id = ?1", id, data));
    if (changed == 0) return fail(ErrorCode::kNotFound, "No undo record {}", id);
    return {};
  });
}

Status prune_undo_records(const Database& db) {
  return db.with_writer([](Connection& conn) -> Status {
    RETURN_IF_ERROR(conn.execute(
        "DELETE FROM batch_rename_undo WHERE id NOT IN (SELECT id FROM batch_rename_undo ORDER BY "
        "created_at DESC LIMIT ?1)",
        kUndoRecordsKept));
    return {};
  });
}

Result<std::string> load_undo_record(const Database& db, std::string_view id) {
  return db.with_reader([&](Connection& conn) {
    return conn.query_row(
        "SELECT data FROM batch_rename_undo WHERE id = ?1",
        [](const Row& row) { return row.checked_text(0); }, id);
  });
}

Status delete_undo_record(const Database& db, std::string_view id) {
  return db.with_writer([&](Connection& conn) -> Status {
    RETURN_IF_ERROR(conn.execute("DELETE FROM batch_rename_undo WHERE id = ?1", id));
    return {};
  });
}

}  // namespace kendrivel::persistence
