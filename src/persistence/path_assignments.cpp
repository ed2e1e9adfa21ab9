/*
 * Turns each remembered path back into the id its file row has now and hands that id to the
 * caller's insert. The lookup and the insert are each prepared once and rebound for every pair.
 */
#include "persistence/path_assignments.h"

#include "util/expected_macros.h"

namespace kendrivel::persistence {

Status reapply_by_path(const Database& db, int64_t source_id,
                       std::span<const PathAssignment> assignments, std::string_view insert,
                       const Clock& clock) {
  if (assignments.empty()) return {};
  return db.with_writer([&](Connection& conn) -> Status {
    // Read once, so every row of the batch carries the same time.
    const int64_t now = clock.now_unix_seconds();
    return in_transaction(conn, [&]() -> Status {
      ASSIGN_OR_RETURN(auto lookup,
                       conn.prepare("SELECT id FROM files WHERE source_id = ?1 AND path = ?2"));
      ASSIGN_OR_RETURN(auto write, conn.prepare(insert));
      for (const PathAssignment& assignment : assignments) {
        if (auto bound = lookup.bind_all(source_id, assignment.path); !bound) return bound;
        ASSIGN_OR_RETURN(auto found, lookup.step());
        if (!found) continue;
        const int64_t file_id = lookup.row().int64(0);
        // The id is copied out first, because a reset statement no longer has a current row.
        lookup.reset();
        if (auto bound = write.bind_all(file_id, assignment.id, now); !bound) return bound;
        if (auto ran = write.run(); !ran) return ran;
      }
      return {};
    });
  });
}

}  // namespace kendrivel::persistence
