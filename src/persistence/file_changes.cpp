/*
 * Applies observed disk changes of a source to its file and folder rows, inside one transaction on
 * the writer. The statements are prepared first, then a switch on the kind sends deletions and
 * file writes to their helpers and new folders to the folder upsert. The helpers never write the
 * source's file count: they report a difference, which is summed over the batch and stored once
 * after the last change, so rows and count are committed together. The batch shares one set of
 * prepared statements, so a read resets its statement before the next use.
 */
#include "persistence/file_changes.h"

#include <fmt/format.h>

#include "persistence/counts.h"
#include "persistence/paths.h"
#include "util/clock.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

using Kind = ObservedChange::Kind;

// Archive members live in the same table, so the NULL test restricts a match to the file itself
// and leaves out a member row stored under the same path.
constexpr const char* kAtPath = "source_id = ?1 AND path = ?2 AND archive_id IS NULL";
// Every row below a folder, archive members included: their paths begin with the archive's.
const std::string kBelowPath = "source_id = ?1 AND " + descendant_condition("path", 2);

constexpr const char* kFindFile =
    "SELECT id, modified_at, size FROM files WHERE source_id = ?1 AND path = ?2 AND archive_id IS "
    "NULL";
// Members are found through the row id of their archive, so the archive's own row has to be looked
// up first.
constexpr const char* kDeleteMembers = "DELETE FROM files WHERE archive_id = ?1";
// Keeps the row and its id, so member rows that refer to it through archive_id stay attached after
// an update.
constexpr const char* kUpdateFile =
    "UPDATE files SET name = ?1, extension = ?2, size = ?3, modified_at = ?4, is_hidden = ?5 "
    "WHERE source_id = ?6 AND path = ?7 AND archive_id IS NULL";
constexpr const char* kInsertFile =
    "INSERT INTO files (source_id, name, extension, path, size, modified_at, is_hidden, "
    "parent_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// An existing folder keeps its name and created_at; only a differing parent_path is rewritten. IS
// NOT compares NULL as a value, so a row with no stored parent is filled in too, while "<>" would
// skip it.
constexpr const char* kUpsertFolder =
    "INSERT INTO folders (source_id, path, name, created_at, parent_path) VALUES (?1, ?2, ?3, ?4, "
    "?5) ON CONFLICT(source_id, path) DO UPDATE SET parent_path = excluded.parent_path WHERE "
    "folders.parent_path IS NOT excluded.parent_path";
// The folder's own path is ?2 and the range below it takes ?3 and ?4, so four values are bound in
// the order source, path, range start, range end.
const std::string kDeleteFolders = "DELETE FROM folders WHERE source_id = ?1 AND (path = ?2 OR " +
                                   descendant_condition("path", 3) + ")";
const std::string kAnyFileBelow = "SELECT 1 FROM files WHERE " + kBelowPath + " LIMIT 1";

// A path without a final component gives an empty name instead of an error.
std::string last_component(std::string_view path) {
  return final_component(path).value_or(std::string());
}

struct StoredFile {
  int64_t id = 0;
  int64_t modified_at = 0;
  int64_t size = 0;
};

// The statements of one batch, prepared once on the writer.
struct BatchStatements {
  Statement find_file, delete_members, update_file, insert_file, upsert_folder, delete_folders,
      any_file_below, count_at_path, delete_at_path, count_below, delete_below;

  static Result<BatchStatements> prepare(Connection& conn) {
    // These texts are built on the first call and kept for later batches; the list below only
    // holds views of them.
    static const std::string count_at = count_files_where_sql(kAtPath);
    static const std::string delete_at = fmt::format("DELETE FROM files WHERE {}", kAtPath);
    static const std::string count_below = count_files_where_sql(kBelowPath);
    static const std::string delete_below = "DELETE FROM files WHERE " + kBelowPath;
    BatchStatements s;
    // The first entry spells out its pair type, and the element type of the whole list follows
    // from it. The first statement that fails to prepare ends the call, so a returned
    // BatchStatements has all its members ready.
    for (auto [stmt, sql] : {std::pair{&s.find_file, std::string_view(kFindFile)},
                             {&s.count_at_path, count_at},
                             {&s.delete_at_path, delete_at},
                             {&s.count_below, count_below},
                             {&s.delete_below, delete_below},
                             {&s.delete_members, kDeleteMembers},
                             {&s.update_file, kUpdateFile},
                             {&s.insert_file, kInsertFile},
                             {&s.upsert_folder, kUpsertFolder},
                             {&s.delete_folders, kDeleteFolders},
                             {&s.any_file_below, kAnyFileBelow}}) {
      ASSIGN_OR_RETURN(auto prepared, conn.prepare(sql));
      *stmt = std::move(prepared);
    }
    return s;
  }
};

// Runs a prepared statement to its end; answers the rows it changed.
template <typename... Args>
Result<int> run(Connection& conn, Statement& stmt, const Args&... args) {
  RETURN_IF_ERROR(stmt.bind_all(args...));
  RETURN_IF_ERROR(stmt.run());
  return conn.changes();
}

// The stored row of the path; a failed lookup counts as no row.
std::optional<StoredFile> find_file(Statement& stmt, int64_t source_id, std::string_view path) {
  if (!stmt.bind_all(source_id, path)) return std::nullopt;
  auto has_row = stmt.step();
  std::optional<StoredFile> found;
  if (has_row && *has_row) {
    const Row row = stmt.row();
    found = StoredFile{row.int64(0), row.int64(1), row.int64(2)};
  }
  // The three values were copied out above, so the row is no longer needed, and the reset frees
  // the statement for the next change.
  stmt.reset();
  return found;
}

// The current time only reaches a newly inserted row, because the conflict branch does not set
// created_at. The number of changed rows is dropped: 0 just means that the folder was already
// stored with this parent.
Status upsert_folder_row(Connection& conn, Statement& stmt, int64_t source_id,
                         std::string_view path) {
  RETURN_IF_ERROR(
      run(conn, stmt, source_id, path, last_component(path), unix_now(), parent_path_of(path)));
  return {};
}

// Writes a created or modified file; answers the change of the source's count, or the failure
// of the row's own write. A rewritten archive loses its members: they are read again when the
// archive is next opened. A failure to remove them leaves them and the count as they are.
Result<int64_t> write_file(Connection& conn, BatchStatements& s, int64_t source_id,
                           std::string_view path, const DiskFile& file,
                           std::optional<StoredFile> stored, bool& inserted) {
  int64_t count_change = 0;
  // With the same time and size the archive counts as unchanged and its members stay. A stored
  // time of 100 and size of 5 against 100 and 6 on disk is a rewrite: with 3 members removed and
  // the row updated, the answer is -3.
  if (stored && file.is_archive &&
      (stored->modified_at != file.modified_at || stored->size != file.size)) {
    if (auto removed = run(conn, s.delete_members, stored->id)) count_change -= *removed;
  }
  inserted = !stored;
  // Both branches write the same disk values, but only an insert sets path and parent_path, as an
  // update finds its row by the path.
  RETURN_IF_ERROR(stored ? run(conn, s.update_file, file.name, file.extension, file.size,
                               file.modified_at, file.is_hidden, source_id, path)
                         : run(conn, s.insert_file, source_id, file.name, file.extension, path,
                               file.size, file.modified_at, file.is_hidden, parent_path_of(path)));
  return count_change + (inserted ? 1 : 0);
}

// The single count that a counting statement answers; a failure counts 0.
template <typename... Args>
int64_t counted(Statement& stmt, const Args&... args) {
  int64_t count = 0;
  if (stmt.bind_all(args...)) {
    if (auto has_row = stmt.step(); has_row && *has_row) count = stmt.row().int64(0);
  }
  stmt.reset();
  return count;
}

// Tries the path as a file first and as a folder only when no file row was deleted. For a folder
// row with one subfolder row and 4 file rows below, `deleted` rises by 2 + 4 = 6 and the source's
// count drops by 4, since folder rows are not part of it.
void apply_deleted(Connection& conn, BatchStatements& s, int64_t source_id,
                   const ObservedChange& change, models::FileChangeSummary& summary,
                   int64_t& count_change) {
  const std::string& path = change.path;
  // Has to be read before the delete, when the rows it counts still exist. It feeds the source's
  // count, whereas the summary rises by one for the path.
  const int64_t file_rows = counted(s.count_at_path, source_id, path);
  auto deleted = run(conn, s.delete_at_path, source_id, path);
  if (deleted && *deleted > 0) {
    ++summary.deleted;
    count_change -= file_rows;
    // A folder emptied by the deletion of its last file stays listed as an empty folder.
    const std::string parent = parent_path_of(path);
    // Without a parent that is still a folder on disk there is nothing to list, so no folder row
    // is written.
    if (!change.parent_is_folder) return;
    const DescendantRange below = descendant_range(parent);
    if (!s.any_file_below.bind_all(source_id, below.first, below.end)) return;
    auto has_row = s.any_file_below.step();
    s.any_file_below.reset();
    // Only a lookup that succeeded and found no row proves the folder empty; a failed one adds
    // nothing. The result of the upsert is ignored, so the file's deletion stands either way.
    if (has_row && !*has_row) (void)upsert_folder_row(conn, s.upsert_folder, source_id, parent);
    return;
  }
  if (!deleted) ++summary.errors;
  // No file row at the path: a folder went, and every row below it goes with it.
  const DescendantRange below = descendant_range(path);
  if (auto folders = run(conn, s.delete_folders, source_id, path, below.first, below.end)) {
    summary.deleted += static_cast<uint32_t>(*folders);
  }
  // Counted beforehand because SQLite's change count leaves out cascaded deletions. The range
  // covers archive members as well, which may go by cascade or by their own path depending on the
  // order of deletion.
  const int64_t rows_below = counted(s.count_below, source_id, below.first, below.end);
  if (!run(conn, s.delete_below, source_id, below.first, below.end)) {
    ++summary.errors;
    return;
  }
  summary.deleted += static_cast<uint32_t>(rows_below);
  count_change -= rows_below;
}

// The stored row is looked up as an argument of write_file and decides between update and insert.
// `inserted` then picks the counter to raise, and is read only when the write succeeded.
void apply_written(Connection& conn, BatchStatements& s, int64_t source_id,
                   const ObservedChange& change, models::FileChangeSummary& summary,
                   int64_t& count_change) {
  bool inserted = false;
  auto written = write_file(conn, s, source_id, change.path, change.file,
                            find_file(s.find_file, source_id, change.path), inserted);
  if (!written) {
    ++summary.errors;
    return;
  }
  count_change += *written;
  ++(inserted ? summary.created : summary.modified);
}

}  // namespace

Result<models::FileChangeSummary> apply_file_changes(const Database& db, int64_t source_id,
                                                     std::span<const ObservedChange> changes) {
  return db.with_writer([&](Connection& conn) -> Result<models::FileChangeSummary> {
    return in_transaction(conn, [&]() -> Result<models::FileChangeSummary> {
      ASSIGN_OR_RETURN(auto statements, BatchStatements::prepare(conn));
      models::FileChangeSummary summary;
      int64_t count_change = 0;
      // Changes are applied in the order given, so a later one sees the rows that earlier ones
      // wrote: a file created and then deleted in one batch leaves no row.
      for (const ObservedChange& change : changes) {
        switch (change.kind) {
          case Kind::kDeleted:
            apply_deleted(conn, statements, source_id, change, summary, count_change);
            break;
          case Kind::kFile:
            apply_written(conn, statements, source_id, change, summary, count_change);
            break;
          case Kind::kFolderCreated:
            (void)upsert_folder_row(conn, statements.upsert_folder, source_id, change.path);
            ++summary.created;
            break;
          case Kind::kFailed:
            ++summary.errors;
            break;
          case Kind::kSkipped:
          case Kind::kIgnored:
            break;
        }
      }
      // One update carries the sum of the batch: two new files and one deleted plain file give +1.
      // An error here is returned from the transaction body, so the row changes do not stay
      // without their count.
      RETURN_IF_ERROR(adjust_file_count(conn, source_id, count_change));
      return summary;
    });
  });
}

// Takes the same path through write_file as a batch does, but a failed write is returned to the
// caller instead of being counted. `inserted` is filled only because write_file asks for it.
Status apply_file_change(const Database& db, int64_t source_id, std::string_view path,
                         const DiskFile& file) {
  return db.with_writer([&](Connection& conn) -> Status {
    return in_transaction(conn, [&]() -> Status {
      ASSIGN_OR_RETURN(auto statements, BatchStatements::prepare(conn));
      bool inserted = false;
      ASSIGN_OR_RETURN(auto count_change,
                       write_file(conn, statements, source_id, path, file,
                                  find_file(statements.find_file, source_id, path), inserted));
      return adjust_file_count(conn, source_id, count_change);
    });
  });
}

}  // namespace kendrivel::persistence
