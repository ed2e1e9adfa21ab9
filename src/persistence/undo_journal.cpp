/*
 * Stores batch-rename undo records as rows of batch_rename_undo and marks one batch as running
 * through a single settings row. Each function borrows a writer or reader connection for the
 * length of its call, and adds a transaction where two statements must hold together. The marker
 * is set with a new record or on its own, and is later either cleared or taken. Deleting or
 * pruning records leaves the marker as it is, and clearing the marker leaves the records.
 */
#include "persistence/undo_journal.h"

#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

// The settings row that holds the running batch's undo id.
constexpr std::string_view kRunningBatchKey = "batch_rename_running";

}  // namespace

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
    // An UPDATE that matches no row succeeds, so the count has to be checked. created_at is left
    // alone, so rewriting a record does not make it newer for pruning.
    ASSIGN_OR_RETURN(
        const int changed,
        conn.execute("UPDATE batch_rename_undo SET data = ?2 WHERE id = ?1", id, data));
    if (changed == 0) return fail(ErrorCode::kNotFound, "No undo record {}", id);
    return {};
  });
}

Status prune_undo_records(const Database& db) {
  return db.with_writer([](Connection& conn) -> Status {
    // The times are text of the form YYYY-MM-DD HH:MM:SS, so sorting the text sorts by time. Of 12
    // rows the inner SELECT names 10 and the other 2 are deleted.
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
    // An id without a record still succeeds here, unlike in update_undo_record.
    RETURN_IF_ERROR(conn.execute("DELETE FROM batch_rename_undo WHERE id = ?1", id));
    return {};
  });
}

Status insert_running_undo_record(const Database& db, std::string_view id, std::string_view data) {
  return db.with_writer([&](Connection& conn) -> Status {
    // One commit for both rows: a crash cannot leave a new record without its marker, or a marker
    // without its record.
    return in_transaction(conn, [&]() -> Status {
      RETURN_IF_ERROR(conn.execute(
          "INSERT INTO batch_rename_undo (id, created_at, data) VALUES (?1, datetime('now'), ?2)",
          id, data));
      RETURN_IF_ERROR(conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                                   kRunningBatchKey, id));
      return {};
    });
  });
}

Status set_running_batch_rename(const Database& db, std::string_view id) {
  return db.with_writer([&](Connection& conn) -> Status {
    // Replaces the id of an earlier batch; whether a record with this id exists is not checked.
    RETURN_IF_ERROR(conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                                 kRunningBatchKey, id));
    return {};
  });
}

Status clear_running_batch_rename(const Database& db) {
  return db.with_writer([&](Connection& conn) -> Status {
    RETURN_IF_ERROR(conn.execute("DELETE FROM settings WHERE key = ?1", kRunningBatchKey));
    return {};
  });
}

Result<std::optional<std::string>> take_running_batch_rename(const Database& db) {
  return db.with_writer([&](Connection& conn) -> Result<std::optional<std::string>> {
    // Reading and deleting together hands an id out once: a second call gets nullopt. Should the
    // delete fail, the caller gets the error and not the id.
    return in_transaction(conn, [&]() -> Result<std::optional<std::string>> {
      ASSIGN_OR_RETURN(auto id, conn.query_optional(
                                    "SELECT value FROM settings WHERE key = ?1",
                                    [](const Row& row) { return row.text(0); }, kRunningBatchKey));
      RETURN_IF_ERROR(conn.execute("DELETE FROM settings WHERE key = ?1", kRunningBatchKey));
      if (!id) return std::nullopt;
      return *id;
    });
  });
}

}  // namespace kendrivel::persistence
