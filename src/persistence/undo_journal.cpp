#include "persistence/undo_journal.h"

namespace kendrivel::persistence {

Status insert_undo_record(const Database& db, std::string_view id, std::string_view data) {
  return db.with_writer([&](Connection& conn) -> Status {
    auto inserted = conn.execute(
        "INSERT INTO batch_rename_undo (id, created_at, data) VALUES (?1, datetime('now'), ?2)", id,
        data);
    if (!inserted) return std::unexpected(inserted.error());
    return {};
  });
}

Status prune_undo_records(const Database& db) {
  return db.with_writer([](Connection& conn) -> Status {
    auto pruned = conn.execute(
        "DELETE FROM batch_rename_undo WHERE id NOT IN (SELECT id FROM batch_rename_undo ORDER BY "
        "created_at DESC LIMIT ?1)",
        kUndoRecordsKept);
    if (!pruned) return std::unexpected(pruned.error());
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
    auto deleted = conn.execute("DELETE FROM batch_rename_undo WHERE id = ?1", id);
    if (!deleted) return std::unexpected(deleted.error());
    return {};
  });
}

}  // namespace kendrivel::persistence
