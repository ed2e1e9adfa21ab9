/*
 * Keeps the catalogue's file and folder rows, and the number of files stored per source, in step
 * with files that are renamed, moved, copied or deleted. Methods that add or remove file rows, or
 * move them between sources, first find out how many files are affected, then change the rows and
 * adjust the count in the same transaction. Folder moves rewrite the paths below the folder by
 * swapping the prefix, and treat the folder's own row separately. The methods for copied files
 * read size and time from the disk before they write.
 */
#include "persistence/operation_writers.h"

#include <sys/stat.h>

#include <filesystem>

#include <spdlog/spdlog.h>

#include "persistence/counts.h"
#include "persistence/files.h"
#include "persistence/paths.h"
#include "persistence/row_writers.h"
#include "persistence/source_resolution.h"
#include "util/expected_macros.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::persistence {
namespace {

// A folder path and everything below it, bound to (source id, path, DescendantRange).
const std::string kSubtree =
    fmt::format("source_id = ?1 AND (path = ?2 OR {})", descendant_condition("path", 3));

// Runs the body on the writer connection inside one transaction and hands back its result. Changes
// to file rows that also alter a source's file count go through here, so that the rows and the
// count cannot part.
template <typename Body>
auto write_transaction(const Database& db, Body&& body) {
  return db.with_writer(
      [&](Connection& conn) { return in_transaction(conn, [&] { return body(conn); }); });
}

// An empty folder path would make every row of the source its descendant; text that is not
// UTF-8 would be sliced wrongly by SQLite's character offsets.
Status check_folder_path(std::string_view path) {
  if (path.empty()) return std::unexpected(Error("Folder path is empty"));
  if (!is_valid_utf8(path)) {
    return std::unexpected(Error(fmt::format("Folder path is not valid UTF-8: {}", path)));
  }
  return {};
}

// 1-based position of the first character after the folder prefix, as SQLite's substr counts.
int64_t offset_after(std::string_view folder) {
  // Counts characters, not bytes: "/é" is three bytes but two characters, so the rest of a path
  // below it starts at position 3. A byte count would cut into the remainder.
  return static_cast<int64_t>(utf8_length(folder)) + 1;
}

// Changes only the rows below the old folder; the folder's own row is left to set_folder_path.
// With "/a/b" becoming "/x" the offset is 5, so path "/a/b/c.txt" keeps "/c.txt" and becomes
// "/x/c.txt". Its parent "/a/b" has nothing left from position 5 and becomes "/x".
Result<int> rewrite_prefix(const Database& db, std::string_view table, int64_t source_id,
                           std::string_view old_folder, std::string_view new_folder) {
  RETURN_IF_ERROR(check_folder_path(old_folder));
  RETURN_IF_ERROR(check_folder_path(new_folder));
  const std::string sql = fmt::format(
      "UPDATE {} SET path = ?1 || substr(path, ?2), parent_path = ?1 || substr(parent_path, ?2) "
      "WHERE source_id = ?3 AND {}",
      table, descendant_condition("path", 4));
  const DescendantRange below = descendant_range(old_folder);
  return db.with_writer([&](Connection& conn) {
    return conn.execute(sql, new_folder, offset_after(old_folder), source_id, below.first,
                        below.end);
  });
}

// The condition must number its parameters as kSubtree does: ?1 for the source, ?2 for the path,
// ?3 and ?4 for the range.
Result<int> delete_folders_where(const Database& db, std::string_view condition, int64_t source_id,
                                 std::string_view path) {
  RETURN_IF_ERROR(check_folder_path(path));
  const DescendantRange below = descendant_range(path);
  return db.with_writer([&](Connection& conn) {
    return conn.execute(fmt::format("DELETE FROM folders WHERE {}", condition), source_id, path,
                        below.first, below.end);
  });
}

// Follows symbolic links, as stat does, so size and time are those of the target. The path is
// copied into a string because stat needs a terminating null, which a string_view does not
// promise.
Result<struct stat> copied_file_metadata(std::string_view path) {
  struct stat info {};
  if (::stat(std::string(path).c_str(), &info) != 0) {
    return fail("Failed to get metadata for {}: {}", path,
                std::error_code(errno, std::generic_category()).message());
  }
  return info;
}

}  // namespace

// The row keeps its id and source, so no file count changes. The result is the number of rows
// updated, which is 0 when the id is not in the table.
Result<int> rename_file_row(const Database& db, int64_t id, std::string_view name,
                            const std::optional<std::string>& extension, std::string_view path,
                            std::string_view parent_path) {
  return db.with_writer([&](Connection& conn) {
    return conn.execute(
        "UPDATE files SET name = ?1, extension = ?2, path = ?3, parent_path = ?4 WHERE id = ?5",
        name, extension, path, parent_path, id);
  });
}

Result<int> update_network_file_row(const Database& db, int64_t id, std::string_view name,
                                    const std::optional<std::string>& extension,
                                    std::string_view path, std::string_view parent_path,
                                    std::optional<int64_t> size,
                                    std::optional<int64_t> modified_at) {
  return db.with_writer([&](Connection& conn) {
    // ?3 is bound once and written to both path and remote_id, which keeps the two equal. A
    // missing size or time leaves the stored value in place, while a size of 0 is a value and is
    // written.
    return conn.execute(
        "UPDATE files SET name = ?1, extension = ?2, path = ?3, parent_path = ?4, "
        "remote_id = ?3, size = COALESCE(?5, size), modified_at = COALESCE(?6, modified_at) "
        "WHERE id = ?7",
        name, extension, path, parent_path, size, modified_at, id);
  });
}

Result<int> rewrite_file_path_prefix(const Database& db, int64_t source_id,
                                     std::string_view old_folder, std::string_view new_folder) {
  return rewrite_prefix(db, "files", source_id, old_folder, new_folder);
}

Result<int> rewrite_folder_path_prefix(const Database& db, int64_t source_id,
                                       std::string_view old_folder, std::string_view new_folder) {
  return rewrite_prefix(db, "folders", source_id, old_folder, new_folder);
}

// Matches the one row whose path equals the old path; rows below it keep their paths until
// rewrite_folder_path_prefix is called. The parent is derived from the new path, so a move to
// another parent is covered as well.
Result<int> set_folder_path(const Database& db, int64_t source_id, std::string_view old_path,
                            std::string_view new_path) {
  return db.with_writer([&](Connection& conn) {
    return conn.execute(
        "UPDATE folders SET path = ?1, parent_path = ?2 WHERE source_id = ?3 AND path = ?4",
        new_path, parent_path_of(new_path), source_id, old_path);
  });
}

// Renames a folder within its parent: the folder's own row gets a new path and name but keeps its
// parent_path, so both paths must have the same parent. The file rows, the folder's row and the
// folder rows below it change in one transaction, so that no reader finds the tree half renamed.
Status rename_local_folder_rows(const Database& db, std::string_view old_folder,
                                std::string_view new_folder, int64_t source_id,
                                std::string_view new_name) {
  if (auto checked = check_folder_path(old_folder); !checked) return checked;
  if (auto checked = check_folder_path(new_folder); !checked) return checked;
  const DescendantRange below = descendant_range(old_folder);
  const int64_t offset = offset_after(old_folder);
  // A file row whose remote id is its path (network storage) keeps it so.
  auto rows_below = [&](Connection& conn, std::string_view table,
                        std::string_view also_set) -> Status {
    // The extra assignments may use only ?1 and ?2, the new prefix and the offset, because the
    // later numbers belong to the source and the range.
    RETURN_IF_ERROR(conn.execute(
        fmt::format("UPDATE {} SET path = ?1 || SUBSTR(path, ?2), "
                    "parent_path = ?1 || SUBSTR(parent_path, ?2){} WHERE source_id = ?3 AND {}",
                    table, also_set, descendant_condition("path", 4)),
        new_folder, offset, source_id, below.first, below.end));
    return {};
  };
  return write_transaction(db, [&](Connection& conn) -> Status {
    // SQLite evaluates the right-hand sides of an UPDATE on the row as it was before, so the CASE
    // compares remote_id with the old path even though the same statement sets path. A remote id
    // that differs from the path is kept.
    if (auto files = rows_below(conn, "files",
                                ", remote_id = CASE WHEN remote_id = path "
                                "THEN ?1 || SUBSTR(path, ?2) ELSE remote_id END");
        !files) {
      return files;
    }
    RETURN_IF_ERROR(
        conn.execute("UPDATE folders SET path = ?1, name = ?2 WHERE source_id = ?3 AND path = ?4",
                     new_folder, new_name, source_id, old_folder));
    return rows_below(conn, "folders", "");
  });
}

// Deletes the file rows of the subtree and answers how many the statement removed. Folder rows
// stay, and delete_folder_subtree removes those.
Result<int> delete_subtree_rows(const Database& db, int64_t source_id, std::string_view path) {
  RETURN_IF_ERROR(check_folder_path(path));
  const DescendantRange below = descendant_range(path);
  return write_transaction(db, [&](Connection& conn) -> Result<int> {
    // Counted before the delete, with the same condition and bindings, because afterwards there is
    // nothing left to count.
    ASSIGN_OR_RETURN(auto removed,
                     count_files_where(conn, kSubtree, source_id, path, below.first, below.end));
    auto deleted = conn.execute(fmt::format("DELETE FROM files WHERE {}", kSubtree), source_id,
                                path, below.first, below.end);
    if (!deleted) return deleted;
    RETURN_IF_ERROR(adjust_file_count(conn, source_id, -removed));
    return deleted;
  });
}

// Removes the folder's own row and the folder rows below it. File rows are not touched, so the
// source's file count needs no change.
Result<int> delete_folder_subtree(const Database& db, int64_t source_id, std::string_view path) {
  return delete_folders_where(db, kSubtree, source_id, path);
}

// Deletes by equality, so folder rows below this one remain. Answers false when there was no such
// row.
Result<bool> delete_folder_row(const Database& db, int64_t source_id, std::string_view path) {
  ASSIGN_OR_RETURN(auto deleted, db.with_writer([&](Connection& conn) {
    return conn.execute("DELETE FROM folders WHERE source_id = ?1 AND path = ?2", source_id, path);
  }));
  return deleted > 0;
}

Status delete_file_rows(const Database& db, const std::vector<int64_t>& ids) {
  return write_transaction(db, [&](Connection& conn) -> Status {
    // The ids may belong to several sources, so the counts are collected per source while the rows
    // still exist. If the rows were deleted first, their sources could no longer be looked up.
    ASSIGN_OR_RETURN(auto removed, count_files_by_source_for_ids(conn, ids));
    for (int64_t id : ids) {
      RETURN_IF_ERROR(conn.execute("DELETE FROM files WHERE id = ?1", id));
    }
    for (const auto& [source_id, count] : removed) {
      if (auto counted = adjust_file_count(conn, source_id, -count); !counted) return counted;
    }
    return {};
  });
}

Status delete_files_from_index(const Database& db, const std::vector<int64_t>& ids) {
  // Returns before the writer connection is taken, as there is nothing to change.
  if (ids.empty()) return {};
  RETURN_IF_ERROR(delete_file_rows(db, ids), "Failed to delete files from database");
  return {};
}

// Only a top-level file is removed: a row with an archive_id at the same path does not match. When
// nothing matches, the count is adjusted by 0 and the call succeeds.
Status delete_file_at_path(const Database& db, int64_t source_id, std::string_view path) {
  static constexpr const char* kTopLevel = "source_id = ?1 AND path = ?2 AND archive_id IS NULL";
  return write_transaction(db, [&](Connection& conn) -> Status {
    ASSIGN_OR_RETURN(auto removed, count_files_where(conn, kTopLevel, source_id, path));
    RETURN_IF_ERROR(
        conn.execute(fmt::format("DELETE FROM files WHERE {}", kTopLevel), source_id, path));
    return adjust_file_count(conn, source_id, -removed);
  });
}

Result<std::optional<int64_t>> insert_copied_file_row(const Database& db, int64_t source_id,
                                                      std::string_view name,
                                                      const std::optional<std::string>& extension,
                                                      std::string_view path, int64_t size,
                                                      int64_t modified_at,
                                                      std::string_view parent_path) {
  return write_transaction(db, [&](Connection& conn) -> Result<std::optional<int64_t>> {
    ASSIGN_OR_RETURN(
        auto inserted,
        conn.execute(
            "INSERT OR IGNORE INTO files (source_id, name, extension, path, size, modified_at, "
            "parent_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            source_id, name, extension, path, size, modified_at, parent_path));
    // A row that was ignored leaves last_insert_rowid at the value of an earlier insert, so the id
    // may be read only after this check. It is read before the count is adjusted, since that call
    // works on the same connection.
    if (inserted == 0) return std::optional<int64_t>();
    const int64_t id = conn.last_insert_rowid();
    RETURN_IF_ERROR(adjust_file_count(conn, source_id, 1));
    return std::optional<int64_t>(id);
  });
}

// Moves one file row to a new place, possibly in another source, and keeps its id, so rows that
// refer to it through archive_id stay attached. If file 7 moves from source 1 to source 2 onto a
// path held by file 9, file 9 is deleted and source 2 loses one; then source 1 loses one and
// source 2 gains one, which leaves source 2 as it began.
Status relocate_file_row(const Database& db, const MovedFile& file) {
  // The id test spares the moving row itself when its path does not change, for instance when only
  // size or time is new.
  static constexpr const char* kTaken =
      "source_id = ?1 AND path = ?2 AND archive_id IS NULL AND id != ?3";
  return write_transaction(db, [&](Connection& conn) -> Status {
    ASSIGN_OR_RETURN(auto taken,
                     count_files_where(conn, kTaken, file.to_source_id, file.path, file.id));
    if (taken > 0) {
      // Has to come before the update, because source and path together are unique in files, as
      // the ON CONFLICT clause in upsert_copied_file requires, and two rows cannot hold the same
      // place.
      RETURN_IF_ERROR(conn.execute(fmt::format("DELETE FROM files WHERE {}", kTaken),
                                   file.to_source_id, file.path, file.id));
      if (auto counted = adjust_file_count(conn, file.to_source_id, -taken); !counted) {
        return counted;
      }
    }
    ASSIGN_OR_RETURN(auto moving, count_files_where(conn, "id = ?1", file.id));
    RETURN_IF_ERROR(conn.execute(
        "UPDATE files SET source_id = ?1, name = ?2, extension = ?3, path = ?4, parent_path = ?5, "
        "size = ?6, modified_at = ?7 WHERE id = ?8",
        file.to_source_id, file.name, file.extension, file.path, file.parent_path, file.size,
        file.modified_at, file.id));
    if (file.to_source_id == file.from_source_id) return {};
    // Archive members carry a source_id of their own, so they must follow their archive into the
    // new source. Within one source the return above has already ended the work.
    RETURN_IF_ERROR(conn.execute("UPDATE files SET source_id = ?1 WHERE archive_id = ?2",
                                 file.to_source_id, file.id));
    if (auto counted = adjust_file_count(conn, file.from_source_id, -moving); !counted) {
      return counted;
    }
    return adjust_file_count(conn, file.to_source_id, moving);
  });
}

// Moves a folder's rows to a new place and replaces whatever the catalogue held there. Within one
// source the new folder must not contain the old one, because clearing the target would also
// delete the rows still to be moved.
Status relocate_folder_rows(const Database& db, int64_t from_source_id, int64_t to_source_id,
                            std::string_view old_folder, std::string_view new_folder,
                            std::string_view new_name) {
  if (auto checked = check_folder_path(old_folder); !checked) return checked;
  if (auto checked = check_folder_path(new_folder); !checked) return checked;
  const DescendantRange old_below = descendant_range(old_folder);
  const DescendantRange new_below = descendant_range(new_folder);
  const int64_t offset = offset_after(old_folder);
  return write_transaction(db, [&](Connection& conn) -> Status {
    // Rows at the target are counted and cleared first, in both tables, so that the moved rows
    // find their paths free.
    ASSIGN_OR_RETURN(auto stale, count_files_where(conn, kSubtree, to_source_id, new_folder,
                                                   new_below.first, new_below.end));
    for (const char* table : {"files", "folders"}) {
      RETURN_IF_ERROR(conn.execute(fmt::format("DELETE FROM {} WHERE {}", table, kSubtree),
                                   to_source_id, new_folder, new_below.first, new_below.end));
    }
    if (auto counted = adjust_file_count(conn, to_source_id, -stale); !counted) return counted;
    ASSIGN_OR_RETURN(auto moving, count_files_where(conn, kSubtree, from_source_id, old_folder,
                                                    old_below.first, old_below.end));
    if (to_source_id != from_source_id) {
      // Finds the archives by their old source and path, so it has to run before the updates below
      // change both. Afterwards the subquery would match none of them.
      RETURN_IF_ERROR(conn.execute(
          fmt::format(
              "UPDATE files SET source_id = ?1 WHERE archive_id IN "
              "(SELECT id FROM files WHERE {})",
              fmt::format("source_id = ?2 AND (path = ?3 OR {})", descendant_condition("path", 4))),
          to_source_id, from_source_id, old_folder, old_below.first, old_below.end));
    }
    for (const char* table : {"files", "folders"}) {
      // Covers what lies below the folder. With "/a/b" moving to "/c/d" the offset is 5: a file
      // "/a/b/e.txt" with parent "/a/b" gets path "/c/d/e.txt" and parent "/c/d".
      RETURN_IF_ERROR(conn.execute(
          fmt::format("UPDATE {} SET source_id = ?1, path = ?2 || SUBSTR(path, ?3), "
                      "parent_path = ?2 || SUBSTR(parent_path, ?3) WHERE source_id = ?4 AND {}",
                      table, descendant_condition("path", 5)),
          to_source_id, new_folder, offset, from_source_id, old_below.first, old_below.end));
    }
    // The folder's own row lies outside the descendant range. It also needs a new name and a
    // parent derived from the new path, which swapping the prefix would not give.
    RETURN_IF_ERROR(
        conn.execute("UPDATE folders SET source_id = ?1, path = ?2, name = ?3, parent_path = ?4 "
                     "WHERE source_id = ?5 AND path = ?6",
                     to_source_id, new_folder, new_name, parent_path_of(new_folder), from_source_id,
                     old_folder));
    if (to_source_id == from_source_id) return {};
    if (auto counted = adjust_file_count(conn, from_source_id, -moving); !counted) return counted;
    return adjust_file_count(conn, to_source_id, moving);
  });
}

// Moves the file rows below one folder into another that may already have rows. Unlike
// relocate_folder_rows, it deletes only the target files whose place is taken: if "/a/x/n.txt"
// moves to "/b/x/n.txt", an existing row there goes, while "/b/x/m.txt" stays. Folder rows of the
// old tree are deleted and not moved, so this method writes no folder rows for the new place.
Status merge_moved_folder_rows(const Database& db, int64_t from_source_id, int64_t to_source_id,
                               std::string_view old_folder, std::string_view new_folder) {
  if (auto checked = check_folder_path(old_folder); !checked) return checked;
  if (auto checked = check_folder_path(new_folder); !checked) return checked;
  const DescendantRange old_below = descendant_range(old_folder);
  const int64_t offset = offset_after(old_folder);
  // Top-level rows of the receiving source at a place a moved row takes, never a moved row.
  const std::string replaced = fmt::format(
      "source_id = ?1 AND archive_id IS NULL AND NOT {0} AND path IN (SELECT ?2 || SUBSTR(path, "
      "?3) FROM files WHERE source_id = ?4 AND archive_id IS NULL AND {1})",
      descendant_condition("path", 5), descendant_condition("path", 5));
  const std::string moving_condition =
      fmt::format("source_id = ?1 AND {}", descendant_condition("path", 2));
  return write_transaction(db, [&](Connection& conn) -> Status {
    // The subquery works out the new paths from the old ones, so counting and deleting must both
    // happen before the moved rows are rewritten.
    ASSIGN_OR_RETURN(auto stale, count_files_where(conn, replaced, to_source_id, new_folder, offset,
                                                   from_source_id, old_below.first, old_below.end));
    RETURN_IF_ERROR(conn.execute(fmt::format("DELETE FROM files WHERE {}", replaced), to_source_id,
                                 new_folder, offset, from_source_id, old_below.first,
                                 old_below.end));
    if (auto counted = adjust_file_count(conn, to_source_id, -stale); !counted) return counted;
    // Taken while the rows still have their old source and path, which the next statement
    // overwrites.
    ASSIGN_OR_RETURN(auto moving, count_files_where(conn, moving_condition, from_source_id,
                                                    old_below.first, old_below.end));
    RETURN_IF_ERROR(conn.execute(
        fmt::format("UPDATE files SET source_id = ?1, path = ?2 || SUBSTR(path, ?3), "
                    "parent_path = ?2 || SUBSTR(parent_path, ?3) WHERE source_id = ?4 AND {}",
                    descendant_condition("path", 5)),
        to_source_id, new_folder, offset, from_source_id, old_below.first, old_below.end));
    RETURN_IF_ERROR(conn.execute(fmt::format("DELETE FROM folders WHERE {}", kSubtree),
                                 from_source_id, old_folder, old_below.first, old_below.end));
    if (to_source_id == from_source_id) return {};
    if (auto counted = adjust_file_count(conn, from_source_id, -moving); !counted) return counted;
    return adjust_file_count(conn, to_source_id, moving);
  });
}

// Adds a row for a file that is on the disk and answers whether one was added. False means that no
// source was found for the path or that a row was already there; a path that is not UTF-8 and a
// file that cannot be read by stat are errors.
Result<bool> insert_copied_file(const Database& db, std::string_view path) {
  if (!is_valid_utf8(path)) {
    return fail(ErrorCode::kInvalidArgument, "{} is not valid UTF-8", lossy_utf8(path));
  }
  // Comes before the disk is read, so a path without a source gives false even if the file does
  // not exist.
  auto source = resolve_local_path(db, path, PathMatchMode::kWithin);
  if (!source) {
    spdlog::debug("insert_copied_file: no source found for path {}", path);
    return false;
  }
  ASSIGN_OR_RETURN(auto info, copied_file_metadata(path));
  const std::string name = final_component(path).value_or("");
  // A modification time before 1970 is negative and is stored as 0.
  ASSIGN_OR_RETURN(auto row,
                   insert_copied_file_row(db, source->id, name, extension_of(name), path,
                                          static_cast<int64_t>(info.st_size),
                                          info.st_mtim.tv_sec > 0 ? info.st_mtim.tv_sec : 0,
                                          parent_path_of(path)),
                   fmt::format("Failed to insert {}", path));
  if (!row) {
    spdlog::debug("insert_copied_file: file {} already exists in database", path);
    return false;
  }
  spdlog::debug("insert_copied_file: inserted file {} into database with id {}", path, *row);
  return true;
}

// Records a copied file whether or not it has a row yet. A path that is not UTF-8 or has no source
// is passed over as a success, unlike in insert_copied_file, where invalid text is an error; a
// failed stat is reported here too.
Status upsert_copied_file(const Database& db, std::string_view path) {
  if (!is_valid_utf8(path)) return {};
  auto source = resolve_local_path(db, path, PathMatchMode::kWithin);
  if (!source) return {};
  ASSIGN_OR_RETURN(auto info, copied_file_metadata(path));
  const std::string name = final_component(path).value_or("");
  const int64_t modified = info.st_mtim.tv_sec > 0 ? info.st_mtim.tv_sec : 0;
  RETURN_IF_ERROR(
      write_transaction(
          db,
          [&](Connection& conn) -> Status {
            // Asked before the write because SQLite reports one changed row for an insert and for
            // an update on conflict alike. Without it an overwritten file would be counted twice.
            ASSIGN_OR_RETURN(
                auto existed,
                conn.query_optional(
                    "SELECT 1 FROM files WHERE source_id = ?1 AND path = ?2",
                    [](const Row& row) { return row.optional_int64(0); }, source->id, path));
            // On conflict only size and time take the new values; name, extension, hidden flag and
            // parent stay as stored. The hidden flag of a new row comes from a leading dot, so
            // ".profile" is hidden and "a.txt" is not.
            RETURN_IF_ERROR(conn.execute(
                "INSERT INTO files (source_id, name, extension, path, size, modified_at, "
                "is_hidden, "
                "parent_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(source_id, path) "
                "DO "
                "UPDATE SET size = excluded.size, modified_at = excluded.modified_at",
                source->id, name, extension_of(name), path, static_cast<int64_t>(info.st_size),
                modified, name.starts_with('.'), parent_path_of(path)));
            if (existed) return {};
            return adjust_file_count(conn, source->id, 1);
          }),
      fmt::format("Failed to record {}", path));
  return {};
}

// Adds a row for the directory that holds the file when the catalogue has no files under it.
// Nothing is reported to the caller: a path without a parent, a missing directory or a failed
// query ends the call without a row.
void ensure_folder_row(const Database& db, int64_t source_id, std::string_view file_path) {
  const std::filesystem::path parent = std::filesystem::path(file_path).parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  // The overload with an error code does not throw; a directory that cannot be examined counts as
  // not being one.
  if (!std::filesystem::is_directory(parent, ec)) return;
  const std::string folder = parent.native();
  auto occupied = has_files_under(db, source_id, folder);
  // A failed lookup is treated like an occupied folder, so a row is added only when the folder is
  // known to have no files.
  if (!occupied || *occupied) return;
  // A name that is not valid UTF-8 is stored as empty text.
  const std::string name = final_component(folder).value_or("");
  (void)upsert_folder(db, source_id, folder, is_valid_utf8(name) ? name : "");
}

}  // namespace kendrivel::persistence
