/*
 * Frames an index run with reads before it and one UPDATE of the source's row after it. The reads
 * reserve nothing: until current_generation is updated, begin_generation answers the same number
 * again, so with 4 stored each call gives 5. The caller carries that number through the run and
 * hands it to record_index_run.
 */
#include "persistence/index_runs.h"

#include "util/clock.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {

Result<GenerationStart> begin_generation(const Database& db, int64_t source_id) {
  return db.with_reader([&](Connection& conn) -> Result<GenerationStart> {
    ASSIGN_OR_RETURN(auto current,
                     conn.query_row(
                         "SELECT current_generation FROM sources WHERE id = ?1",
                         [](const Row& row) { return row.checked_int64(0); }, source_id));
    // MAX over no rows still answers one row, holding NULL, which COALESCE turns into 0.
    ASSIGN_OR_RETURN(auto snapshot,
                     conn.query_row("SELECT COALESCE(MAX(id), 0) FROM files",
                                    [](const Row& row) { return row.checked_int64(0); }));
    return GenerationStart{current + 1, snapshot};
  });
}

Result<std::vector<IndexedArchive>> archives_with_members(const Database& db, int64_t source_id) {
  return db.with_reader([&](Connection& conn) {
    // SQLite does not reorder a CROSS JOIN, so the distinct archive ids stay the outer loop. They
    // come from every source; the WHERE then keeps this source's rows that are not archive members
    // themselves.
    return conn.query_rows(
        // Driven by the member index, so a refresh reads the archive rows alone instead of
        // scanning every row of the source.
        "SELECT f.id, f.path, f.modified_at, f.size "
        "FROM (SELECT DISTINCT archive_id AS id FROM files WHERE archive_id IS NOT NULL) a "
        "CROSS JOIN files f ON f.id = a.id "
        "WHERE f.source_id = ?1 AND f.archive_id IS NULL",
        [](const Row& row) -> Result<IndexedArchive> {
          ASSIGN_OR_RETURN(auto id, row.checked_int64(0));
          ASSIGN_OR_RETURN(auto path, row.checked_text(1));
          ASSIGN_OR_RETURN(auto modified_at, row.checked_int64(2));
          ASSIGN_OR_RETURN(auto size, row.checked_int64(3));
          return IndexedArchive{id, std::move(path), modified_at, size};
        },
        source_id);
  });
}

Status record_index_run(const Database& db, std::optional<int64_t> generation,
                          int64_t duration_ms, int64_t source_id) {
  return db.with_writer([&](Connection& conn) -> Status {
    const int64_t now = unix_now();
    // Refused before the UPDATE, so the earlier time, duration and generation stay as they were.
    if (now < 0) return std::unexpected(Error("the system clock is set before 1970"));
    // The placeholders differ: ?3 is the generation in the first statement and the source's id in
    // the second, which leaves current_generation untouched.
    RETURN_IF_ERROR(
        generation
            ? conn.execute("UPDATE sources SET last_synced_at = ?1, last_index_duration_ms = ?2, "
                           "current_generation = ?3 WHERE id = ?4",
                           now, duration_ms, *generation, source_id)
            : conn.execute("UPDATE sources SET last_synced_at = ?1, last_index_duration_ms = ?2 "
                           "WHERE id = ?3",
                           now, duration_ms, source_id));
    return {};
  });
}

}  // namespace kendrivel::persistence
