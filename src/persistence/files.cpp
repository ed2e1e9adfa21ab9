/*
 * Reads file and folder rows of the catalogue into records, lists and yes/no answers, and deletes
 * selected top-level rows. Lookups borrow a reader connection, run one query and map its columns
 * by position, so a SELECT and its mapper have to change together. Two ways of treating bad values
 * run side by side: checked reads fail the call, while the step functions pass over unreadable
 * text and go on. The deletion is the only write; it holds the writer and changes rows and the
 * source's count in one transaction.
 */
#include "persistence/files.h"

#include <spdlog/spdlog.h>

#include "persistence/counts.h"
#include "persistence/deferred.h"
#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::persistence {
namespace {

// Text that is of type TEXT and valid UTF-8; anything else counts as unreadable.
std::optional<std::string> readable_text(const Row& row, int column) {
  // The type is tested before the text is fetched, because SQLite can turn a number into text on
  // request and the stored type would then go unnoticed.
  if (row.type(column) != SQLITE_TEXT) return std::nullopt;
  std::string text = row.text(column);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The strict counterpart of readable_text: bad text becomes an error that names the column, so a
// walk that uses it stops instead of leaving a row out.
Result<std::string> utf8_text(const Row& row, int column) {
  auto text = row.checked_text(column);
  if (!text) return text;
  if (!is_valid_utf8(*text)) {
    return std::unexpected(Error(fmt::format("Invalid UTF-8 text at index: {}", column)));
  }
  return text;
}

}  // namespace

void to_json(Json& json, const FileIdPath& file) {
  json = Json::object();
  json["id"] = file.id;
  json["source_id"] = file.source_id;
  json["path"] = file.path;
}

// The indexes 0 to 11 follow the order of kFileEntryColumns, so a column added or moved there must
// be moved here too. The first column that fails its check fails the whole entry.
Result<FileEntry> file_entry_from_row(const Row& row) {
  FileEntry entry;
  ASSIGN_OR_RETURN(auto id, row.checked_int64(0));
  ASSIGN_OR_RETURN(auto source_id, row.checked_int64(1));
  ASSIGN_OR_RETURN(auto name, row.checked_text(2));
  ASSIGN_OR_RETURN(auto extension, row.checked_optional_text(3));
  ASSIGN_OR_RETURN(auto path, row.checked_text(4));
  ASSIGN_OR_RETURN(auto size, row.checked_int64(5));
  ASSIGN_OR_RETURN(auto modified_at, row.checked_int64(6));
  ASSIGN_OR_RETURN(auto archive_id, row.checked_optional_int64(7));
  ASSIGN_OR_RETURN(auto archive_path, row.checked_optional_text(8));
  ASSIGN_OR_RETURN(auto remote_id, row.checked_optional_text(9));
  ASSIGN_OR_RETURN(auto mime_type, row.checked_optional_text(10));
  // is_bundle is tested for its type first, so NULL or text in column 11 gives false where a
  // checked read could fail. Designated initializers must keep the order in which FileEntry
  // declares its fields.
  return FileEntry{.id = id,
                   .source_id = source_id,
                   .name = std::move(name),
                   .extension = std::move(extension),
                   .path = std::move(path),
                   .size = size,
                   .modified_at = modified_at,
                   .archive_id = archive_id,
                   .archive_path = std::move(archive_path),
                   .remote_id = std::move(remote_id),
                   .mime_type = std::move(mime_type),
                   .is_bundle = row.type(11) == SQLITE_INTEGER && row.int64(11) != 0};
}

// Finds archive members as well as top-level files, since the id alone selects the row.
Result<std::optional<FileEntry>> get_file_entry(Connection& conn, int64_t id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM files f WHERE f.id = ?1", kFileEntryColumnsF);
  return conn.query_optional(sql, file_entry_from_row, id);
}

Result<FileRecord> get_file_by_id(const Database& db, int64_t id) {
  return db.with_reader([&](Connection& conn) {
    return conn.query_row(
        "SELECT id, source_id, path, name, archive_id, remote_id, size, modified_at "
        "FROM files WHERE id = ?1",
        [](const Row& row) -> Result<FileRecord> {
          ASSIGN_OR_RETURN(auto file_id, row.checked_int64(0));
          ASSIGN_OR_RETURN(auto source_id, row.checked_int64(1));
          ASSIGN_OR_RETURN(auto path, row.checked_text(2));
          ASSIGN_OR_RETURN(auto name, row.checked_text(3));
          ASSIGN_OR_RETURN(auto archive_id, row.checked_optional_int64(4));
          ASSIGN_OR_RETURN(auto remote_id, row.checked_optional_text(5));
          ASSIGN_OR_RETURN(auto size, row.checked_optional_int64(6));
          ASSIGN_OR_RETURN(auto modified_at, row.checked_optional_int64(7));
          // The size is tested before the cast to unsigned: a stored -1 would otherwise turn into
          // 18446744073709551615. With the test, NULL, 0 and negative sizes all give 0, and a size
          // of 2048 stays 2048.
          return FileRecord{.id = file_id,
                            .source_id = source_id,
                            .path = std::move(path),
                            .name = std::move(name),
                            .archive_id = archive_id,
                            .remote_id = std::move(remote_id),
                            .size = size && *size > 0 ? static_cast<uint64_t>(*size) : 0,
                            .modified_at = modified_at};
        },
        id);
  });
}

// There is no archive_id condition, so an archive member stored under this path also makes the
// answer true.
Result<bool> file_row_exists(const Database& db, int64_t source_id, std::string_view path) {
  return db.with_reader([&](Connection& conn) -> Result<bool> {
    ASSIGN_OR_RETURN(
        auto found,
        conn.query_optional("SELECT 1 FROM files WHERE source_id = ?1 AND path = ?2 LIMIT 1",
                            int64_column, source_id, path));
    return found.has_value();
  });
}

// The descendant condition takes two parameters, ?2 and ?3, bound to the start and end of the
// folder's range. The query ends at the first match, so a large folder costs no more than finding
// one row, and archive members in the range count as files too.
Result<bool> has_files_under(const Database& db, int64_t source_id, std::string_view folder) {
  static const std::string sql = fmt::format(
      "SELECT 1 FROM files WHERE source_id = ?1 AND {} LIMIT 1", descendant_condition("path", 2));
  const DescendantRange below = descendant_range(folder);
  return db.with_reader([&](Connection& conn) -> Result<bool> {
    ASSIGN_OR_RETURN(auto found,
                     conn.query_optional(sql, int64_column, source_id, below.first, below.end));
    return found.has_value();
  });
}

// Needs no LIMIT, since source and path are unique together among the folders and at most one row
// can match.
Result<bool> folder_row_exists(const Database& db, int64_t source_id, std::string_view path) {
  return db.with_reader([&](Connection& conn) -> Result<bool> {
    ASSIGN_OR_RETURN(auto found,
                     conn.query_optional("SELECT 1 FROM folders WHERE source_id = ?1 AND path = ?2",
                                         int64_column, source_id, path));
    return found.has_value();
  });
}

// The archive_id condition turns a member's id into a missing row, so a caller never gets a
// member's path as if it were a file on its own.
Result<FileLocation> file_location_by_id(const Database& db, int64_t id) {
  return db.with_reader([&](Connection& conn) {
    return conn.query_row(
        "SELECT source_id, path, remote_id FROM files WHERE id = ?1 AND archive_id IS NULL",
        [](const Row& row) -> Result<FileLocation> {
          ASSIGN_OR_RETURN(auto path, row.checked_text(1));
          ASSIGN_OR_RETURN(auto remote_id, row.checked_optional_text(2));
          return FileLocation{row.int64(0), std::move(path), std::move(remote_id)};
        },
        id);
  });
}

// archive_path is the sort key, so the order follows the layout inside the archive and not the
// order in which members were stored.
Result<std::vector<FileEntry>> list_archive_members(const Database& db, int64_t archive_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM files WHERE archive_id = ?1 ORDER BY archive_path", kFileEntryColumns);
  return db.with_reader(
      [&](Connection& conn) { return conn.query_rows(sql, file_entry_from_row, archive_id); });
}

Result<int64_t> count_archive_members(const Database& db, int64_t archive_id) {
  return db.with_reader([&](Connection& conn) {
    return conn.query_row("SELECT COUNT(*) FROM files WHERE archive_id = ?1", int64_column,
                          archive_id);
  });
}

// Leaves the loop in two ways: the last row returns the list, a failing step returns the error and
// drops what was gathered. Unreadable text only skips its own row.
Result<std::vector<std::string>> map_extension_row(Statement& rows) {
  std::vector<std::string> extensions;
  for (;;) {
    ASSIGN_OR_RETURN(auto has_row, rows.step());
    if (!has_row) return extensions;
    if (auto text = readable_text(rows.row(), 0)) extensions.push_back(std::move(*text));
  }
}

// With jpg and pdf stored, the recursion yields jpg, then pdf, then NULL when no greater extension
// is left. The NULL row stops the recursion and is filtered out of the result. An extension found
// only on archive members is visited but then dropped by the EXISTS test.
Result<std::vector<std::string>> select_extensions(const Database& db) {
  return db.with_reader([](Connection& conn) -> Result<std::vector<std::string>> {
    // A walk over the extension index from one distinct value to the next, each kept when a
    // file outside an archive carries it: a few index seeks per extension rather than a scan of
    // every row. "> ''" passes what "IS NOT NULL AND != ''" passes; the "+" keeps the
    // archive-id index out of the probe, which must go by extension.
    ASSIGN_OR_RETURN(
        auto stmt,
        conn.prepare(
            "WITH RECURSIVE present(extension) AS ("
            " SELECT (SELECT extension FROM files WHERE extension > '' ORDER BY extension LIMIT 1)"
            " UNION ALL"
            " SELECT (SELECT extension FROM files WHERE extension > present.extension"
            " ORDER BY extension LIMIT 1) FROM present WHERE present.extension IS NOT NULL) "
            "SELECT extension FROM present WHERE extension IS NOT NULL AND EXISTS (SELECT 1 FROM "
            "files AS f WHERE f.extension = present.extension AND +f.archive_id IS NULL) "
            "ORDER BY extension"));
    return map_extension_row(stmt);
  });
}

Result<std::vector<FileIdPath>> file_ids_for_paths(const Database& db,
                                                   const std::vector<std::string>& paths) {
  std::string placeholders;
  // Three paths give "?, ?, ?". Only the number of paths shapes the SQL; the paths themselves are
  // bound, so quotes in a file name need no escaping.
  for (size_t i = 0; i < paths.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
  const std::string sql =
      fmt::format("SELECT id, source_id, path FROM files WHERE path IN ({})", placeholders);
  return db.with_reader([&](Connection& conn) -> Result<std::vector<FileIdPath>> {
    ASSIGN_OR_RETURN(auto stmt, conn.prepare(sql));
    for (size_t i = 0; i < paths.size(); ++i) {
      // SQLite numbers parameters from 1 while the vector starts at 0, hence the shift by one.
      RETURN_IF_ERROR(stmt.bind(static_cast<int>(i + 1), paths[i]));
    }
    auto mapper = [](const Row& row) -> Result<FileIdPath> {
      ASSIGN_OR_RETURN(auto id, row.checked_int64(0));
      ASSIGN_OR_RETURN(auto source_id, row.checked_int64(1));
      ASSIGN_OR_RETURN(auto path, row.checked_text(2));
      return FileIdPath{id, source_id, std::move(path)};
    };
    // Rows come back in whatever order SQLite finds them, not in the order of `paths`, and a path
    // without a row is simply absent. Callers match the results by their path field.
    return Connection::collect_rows(stmt, mapper);
  });
}

// Loops only to get past unreadable rows; a readable one is returned at once, and the statement
// keeps its position for the next call.
std::optional<std::string> collect_folder_paths(Statement& rows) {
  for (;;) {
    auto has_row = rows.step();
    if (!has_row || !*has_row) return std::nullopt;
    if (auto path = readable_text(rows.row(), 0)) return path;
  }
}

// Both columns must be readable: a row with a good path but a bad remote id is skipped as a whole,
// so a pair is never half filled.
std::optional<std::pair<std::string, std::string>> collect_remote_ids(Statement& rows) {
  for (;;) {
    auto has_row = rows.step();
    if (!has_row || !*has_row) return std::nullopt;
    auto path = readable_text(rows.row(), 0);
    auto remote_id = readable_text(rows.row(), 1);
    if (path && remote_id) return std::pair(std::move(*path), std::move(*remote_id));
  }
}

// The query has no ORDER BY, so callers cannot rely on sorted paths here; visit_folder_paths is
// the ordered walk.
Result<std::vector<std::string>> folder_paths_of_source(const Database& db, int64_t source_id) {
  return db.with_reader([&](Connection& conn) -> Result<std::vector<std::string>> {
    ASSIGN_OR_RETURN(auto stmt, conn.prepare("SELECT path FROM folders WHERE source_id = ?1"));
    RETURN_IF_ERROR(stmt.bind_all(source_id));
    std::vector<std::string> paths;
    while (auto path = collect_folder_paths(stmt)) paths.push_back(std::move(*path));
    return paths;
  });
}

// Rows without a remote id are left out by the query itself, so the step function only has to deal
// with values that are not valid text.
Result<std::vector<std::pair<std::string, std::string>>> remote_ids_of_source(const Database& db,
                                                                              int64_t source_id) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  return db.with_reader([&](Connection& conn) -> Result<Pairs> {
    ASSIGN_OR_RETURN(
        auto stmt,
        conn.prepare(
            "SELECT path, remote_id FROM files WHERE source_id = ?1 AND remote_id IS NOT NULL"));
    RETURN_IF_ERROR(stmt.bind_all(source_id));
    Pairs pairs;
    while (auto pair = collect_remote_ids(stmt)) pairs.push_back(std::move(*pair));
    return pairs;
  });
}

// Calls `visit` while the reader is still held and the statement is open. An error ends the walk
// after earlier paths have already been visited, so a caller that gathers results must discard
// them on failure.
Status visit_folder_paths(const Database& db, int64_t source_id,
                          const std::function<void(std::string_view path, bool needs_parent_fix)>&
                              visit) {
  return db.with_one_pass_reader([&](Connection& conn) -> Status {
    // The index decides which columns are selected, so the same flag has to guard the read of
    // column 1 below; without it the query has only the path.
    const bool with_parents = has_folders_parent_index(conn);
    // The order of UNIQUE(source_id, path): no sort.
    ASSIGN_OR_RETURN(auto stmt,
                     conn.prepare(with_parents ? "SELECT path, parent_path FROM folders "
                                                 "WHERE source_id = ?1 ORDER BY path"
                                               : "SELECT path FROM folders WHERE source_id = ?1 "
                                                 "ORDER BY path"));
    RETURN_IF_ERROR(stmt.bind_all(source_id));
    for (;;) {
      ASSIGN_OR_RETURN(auto has_row, stmt.step());
      if (!has_row) return {};
      const Row row = stmt.row();
      ASSIGN_OR_RETURN(auto path, utf8_text(row, 0));
      bool needs_parent_fix = false;
      if (with_parents) {
        ASSIGN_OR_RETURN(auto stored, row.checked_optional_text(1));
        // A missing parent and one that differs from the parent computed from the path are treated
        // alike: both need the fix.
        needs_parent_fix = !stored || *stored != parent_path_of(path);
      }
      // The view points into a string that lives for this round of the loop only, so a visitor
      // that wants to keep the path has to copy it.
      visit(path, needs_parent_fix);
    }
  });
}

Result<FolderPathSets> folder_paths_with_parents(const Database& db, int64_t source_id) {
  FolderPathSets sets;
  RETURN_IF_ERROR(visit_folder_paths(db, source_id, [&](std::string_view path, bool needs_fix) {
    if (needs_fix) sets.needing_parent_fix.emplace(path);
    // Paths arrive in ascending byte order, which is also the order of the set, so each belongs at
    // the end and the hint saves the search for its place. On an error the half-filled sets are
    // not returned.
    sets.all.emplace_hint(sets.all.end(), path);
  }));
  return sets;
}

// Works in two steps inside one transaction: it reads the top-level rows and picks the ids, then
// deletes them one by one. `excluded` therefore runs while the writer is held and should stay
// short.
Result<int64_t> delete_top_level_rows_if(
    const Database& db, int64_t source_id, std::string_view prefix,
    const std::function<bool(std::string_view relative, bool is_bundle)>& excluded) {
  struct TopRow {
    int64_t id;
    std::string path;
    bool is_bundle;
  };
  return db.with_writer([&](Connection& conn) -> Result<int64_t> {
    return in_transaction(conn, [&]() -> Result<int64_t> {
      ASSIGN_OR_RETURN(
          auto rows,
          conn.query_rows(
              "SELECT id, path, is_bundle FROM files WHERE source_id = ?1 AND archive_id IS NULL",
              [](const Row& row) {
                return TopRow{row.int64(0), row.text(1), row.int64(2) != 0};
              },
              source_id));
      std::vector<int64_t> ids;
      for (const TopRow& row : rows) {
        // A plain byte comparison without a folder boundary: the prefix "/a" also takes "/ab/x",
        // while "/a/" does not. An empty prefix takes every row.
        if (!row.path.starts_with(prefix)) continue;
        // For the prefix "/a/" and the path "/a/b/c" the callback is given "b/c". The view refers
        // to the row's own string and is valid during the call only.
        if (excluded(std::string_view(row.path).substr(prefix.size()), row.is_bundle)) {
          ids.push_back(row.id);
        }
      }
      int64_t removed = 0;
      for (int64_t id : ids) {
        // Cascaded deletions are not in the change count: count the archive's members first.
        ASSIGN_OR_RETURN(
            auto members,
            conn.query_row("SELECT COUNT(*) FROM files WHERE archive_id = ?1", int64_column, id));
        ASSIGN_OR_RETURN(auto deleted, conn.execute("DELETE FROM files WHERE id = ?1", id));
        // An archive with 12 members adds 1 + 12 = 13. A plain file has no members and adds 1.
        removed += deleted + members;
      }
      // The count drops by the same number that is returned, in the same transaction as the
      // deletions, so a failure here fails the whole call. With nothing selected the adjustment is
      // 0.
      RETURN_IF_ERROR(adjust_file_count(conn, source_id, -removed));
      return removed;
    });
  });
}

}  // namespace kendrivel::persistence
