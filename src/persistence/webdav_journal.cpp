/*
 * Stores what is remembered about a WebDAV source: one state row, and folder etags in a pending
 * and a committed table. Etags are staged into the pending table first, and promotion copies them
 * into the committed one, which is the table that gets read back. Dropping the pending rows
 * therefore leaves the committed etags as they were. The folder listing at the end reads the files
 * and folders tables and touches no etags.
 */
#include "persistence/webdav_journal.h"

#include <algorithm>

#include "persistence/paths.h"
#include "persistence/sqlite.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {

namespace {

constexpr const char* kDeleteCommitted = "DELETE FROM webdav_folder_etags WHERE source_id = ?1";
constexpr const char* kDeletePending =
    "DELETE FROM webdav_folder_etags_pending WHERE source_id = ?1";

}  // namespace

Result<std::optional<WebDavSourceRow>> read_webdav_source_state(const Database& db,
                                                                int64_t source_id) {
  return db.with_reader([&](Connection& conn) {
    // A source without a state row gives nullopt, not an error.
    return conn.query_optional(
        "SELECT capabilities, identity_fingerprint, syncs_since_full_walk\n"
        "    FROM webdav_source_state WHERE source_id = ?1",
        [](const Row& row) {
          // The column is a signed 64-bit number, so it is clamped before it is narrowed: -1
          // becomes 0, and 4294967296 becomes 4294967295 where a bare cast would wrap to 0.
          const int64_t count = row.int64(2);
          return WebDavSourceRow{row.text(0), row.text(1),
                                 static_cast<uint32_t>(std::clamp<int64_t>(count, 0, UINT32_MAX))};
        },
        source_id);
  });
}

Status upsert_webdav_source_state(const Database& db, int64_t source_id,
                                  std::string_view capabilities, std::string_view fingerprint,
                                  std::string_view probed_at) {
  return db.with_writer([&](Connection& conn) -> Status {
    // The counter is 0 only for a new row. It is absent from the update list, so a source at 3
    // stays at 3 when its capabilities are written again.
    RETURN_IF_ERROR(conn.execute(
        "INSERT INTO webdav_source_state\n"
        "    (source_id, capabilities, identity_fingerprint, probed_at, syncs_since_full_walk)\n"
        "    VALUES (?1, ?2, ?3, ?4, 0)\n"
        "    ON CONFLICT(source_id) DO UPDATE SET\n"
        "    capabilities = excluded.capabilities,\n"
        "    identity_fingerprint = excluded.identity_fingerprint,\n"
        "    probed_at = excluded.probed_at",
        source_id, capabilities, fingerprint, probed_at));
    return {};
  });
}

Status set_syncs_since_full_walk(const Database& db, int64_t source_id, uint32_t count) {
  return db.with_writer([&](Connection& conn) -> Status {
    // Updates an existing row only: without an earlier upsert_webdav_source_state for the source,
    // nothing is stored and the call still succeeds.
    RETURN_IF_ERROR(conn.execute(
        "UPDATE webdav_source_state SET syncs_since_full_walk = ?2 WHERE source_id = ?1",
        source_id, static_cast<int64_t>(count)));
    return {};
  });
}

Result<std::map<std::string, std::string>> read_committed_folder_etags(const Database& db,
                                                                       int64_t source_id) {
  return db.with_reader([&](Connection& conn) -> Result<std::map<std::string, std::string>> {
    ASSIGN_OR_RETURN(auto rows,
                     conn.query_rows("SELECT path, etag FROM webdav_folder_etags WHERE source_id = ?1",
                                     [](const Row& row) {
                                       return std::pair(row.text(0), row.text(1));
                                     },
                                     source_id));
    // The rows are local and no longer needed, so their strings are moved into the map, not
    // copied.
    return std::map<std::string, std::string>(std::make_move_iterator(rows.begin()),
                                              std::make_move_iterator(rows.end()));
  });
}

Status clear_pending_folder_etags(const Database& db, int64_t source_id) {
  return db.with_writer([&](Connection& conn) -> Status {
    RETURN_IF_ERROR(conn.execute(kDeletePending, source_id));
    return {};
  });
}

Status clear_webdav_state(const Database& db, int64_t source_id) {
  return db.with_writer([&](Connection& conn) {
    // One transaction, so a failure part way cannot leave etags behind for a source whose state is
    // gone, or the reverse.
    return in_transaction(conn, [&]() -> Status {
      RETURN_IF_ERROR(conn.execute(kDeleteCommitted, source_id));
      RETURN_IF_ERROR(conn.execute(kDeletePending, source_id));
      RETURN_IF_ERROR(conn.execute("DELETE FROM webdav_source_state WHERE source_id = ?1",
                                   source_id));
      return {};
    });
  });
}

Status stage_folder_etags(const Database& db, int64_t source_id,
                          const std::vector<std::pair<std::string, std::string>>& etags) {
  return db.with_writer([&](Connection& conn) {
    return in_transaction(conn, [&]() -> Status {
      // Prepared once for the whole list. A path staged again takes the later etag: "a" with "1"
      // and then "a" with "2" leaves "2". A failure on one entry undoes the entries of this call
      // before it.
      ASSIGN_OR_RETURN(auto insert,
                       conn.prepare("INSERT INTO webdav_folder_etags_pending (source_id, path, etag)\n"
                                    "    VALUES (?1, ?2, ?3)\n"
                                    "    ON CONFLICT(source_id, path) DO UPDATE SET etag = excluded.etag"));
      for (const auto& [path, etag] : etags) {
        RETURN_IF_ERROR(insert.bind_all(source_id, path, etag));
        RETURN_IF_ERROR(insert.run());
      }
      return {};
    });
  });
}

Result<int64_t> promote_folder_etags(const Database& db, int64_t source_id) {
  return db.with_writer([&](Connection& conn) {
    return in_transaction(conn, [&]() -> Result<int64_t> {
      // Committed paths that were not staged keep their etags. The WHERE is needed for more than
      // the filter: without one, SQLite's parser would take ON CONFLICT after a SELECT for the ON
      // of a join.
      ASSIGN_OR_RETURN(
          int promoted,
          conn.execute("INSERT INTO webdav_folder_etags (source_id, path, etag)\n"
                       "    SELECT source_id, path, etag FROM webdav_folder_etags_pending\n"
                       "    WHERE source_id = ?1\n"
                       "    ON CONFLICT(source_id, path) DO UPDATE SET etag = excluded.etag",
                       source_id));
      // Emptied in the same transaction as the copy, so if promotion fails the staged etags are
      // still there for another try.
      RETURN_IF_ERROR(conn.execute(kDeletePending, source_id));
      // Drops etags of folders that the folders table does not list, including any promoted just
      // above. That table must therefore be up to date before promotion, or a new folder loses its
      // etag.
      RETURN_IF_ERROR(
          conn.execute("DELETE FROM webdav_folder_etags\n"
                       "    WHERE source_id = ?1\n"
                       "    AND path <> ''\n"
                       "    AND path NOT IN (SELECT path FROM folders WHERE source_id = ?1)",
                       source_id));
      // Counted before the cleanup, so it can include paths that the last statement removed.
      return static_cast<int64_t>(promoted);
    });
  });
}

Result<std::vector<RemoteMember>> read_remote_folder_members(const Database& db, int64_t source_id,
                                                             std::string_view folder_path) {
  // Members carry the parent path that the writers give a child of the folder.
  const std::string parent = parent_path_of(std::string(folder_path) + "/x");
  return db.with_reader([&](Connection& conn) {
    // Both halves must give the same four columns in the same order: path, folder flag, size,
    // time. Folders fill the last two with 0. ORDER BY 1 sorts the combined rows by path, so files
    // and folders come mixed.
    return conn.query_rows(
        "SELECT path, 0, size, modified_at FROM files WHERE source_id = ?1 AND parent_path = ?2\n"
        "    UNION ALL\n"
        "    SELECT path, 1, 0, 0 FROM folders WHERE source_id = ?1 AND parent_path = ?2\n"
        "    ORDER BY 1",
        [](const Row& row) {
          return RemoteMember{row.text(0), row.int64(1) != 0, row.int64(2), row.int64(3)};
        },
        source_id, parent);
  });
}

}  // namespace kendrivel::persistence
