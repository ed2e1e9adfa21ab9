#include "persistence/remote_file_reads.h"

#include "util/expected_macros.h"

namespace kendrivel::persistence {

Result<int64_t> count_unchanged_remote_files(const Database& db, int64_t source_id,
                                             std::span<const RemoteChange> items,
                                             const IgnoreGlobs* ignore) {
  return db.with_reader([&](Connection& conn) -> Result<int64_t> {
    // The writer stores an absent size or time as 0, and so they are compared. The type is not:
    // rows that file operations wrote have none until a listing brings it, which is no change
    // of the file.
    ASSIGN_OR_RETURN(auto same,
                     conn.prepare("SELECT 1 FROM files WHERE +source_id = ?1 AND remote_id = ?2 "
                                  "AND path = ?3 AND name = ?4 AND size = ?5 AND modified_at = ?6 "
                                  "LIMIT 1"));
    int64_t unchanged = 0;
    for (const RemoteChange& item : items) {
      if (item.deleted || item.is_folder || item.path.empty()) continue;
      if (ignore && is_excluded_remote_path(item.path, item.name, *ignore)) continue;
      RETURN_IF_ERROR(same.bind_all(source_id, item.remote_id, item.path, item.name,
                                    item.size.value_or(0), item.modified_at.value_or(0)));
      ASSIGN_OR_RETURN(bool found, same.step());
      same.reset();
      if (found) ++unchanged;
    }
    return unchanged;
  });
}

Result<std::optional<RemoteFileStamp>> remote_file_stamp(const Database& db, int64_t source_id,
                                                         std::string_view remote_id) {
  return db.with_reader([&](Connection& conn) -> Result<std::optional<RemoteFileStamp>> {
    ASSIGN_OR_RETURN(auto stmt, conn.prepare("SELECT size, modified_at FROM files WHERE "
                                             "+source_id = ?1 AND remote_id = ?2 LIMIT 1"));
    RETURN_IF_ERROR(stmt.bind_all(source_id, remote_id));
    ASSIGN_OR_RETURN(bool found, stmt.step());
    if (!found) return std::nullopt;
    return RemoteFileStamp{stmt.row().int64(0), stmt.row().int64(1)};
  });
}

}  // namespace kendrivel::persistence
