/*
 * Records which folders running file operations may change, reads those records back, and lists
 * the catalogued paths at a folder. The rows of one operation share a record id and are deleted by
 * it, while reading ignores the ids and merges the rows by folder path. For the catalogued paths,
 * the scope decides both the SQL text built for a table and how many values are bound to it.
 */
#include "persistence/operation_records.h"

#include <fmt/format.h>

#include "persistence/paths.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

constexpr std::string_view kEntries = "entries";
// read_operation_records spells this text out again in its SQL, so the two must change together.
constexpr std::string_view kTree = "tree";

std::string_view scope_name(RecordedScope scope) {
  return scope == RecordedScope::kTree ? kTree : kEntries;
}

// The rows below a folder, bound to (source id, DescendantRange), and for kEntries only those
// whose parent is the folder (bound as ?4).
std::string below(std::string_view table, RecordedScope scope) {
  // The descendant condition takes ?2 and ?3, which leaves ?4 for the parent. With kTree the text
  // has no ?4, so the caller binds one value fewer.
  return fmt::format("SELECT path FROM {} WHERE source_id = ?1 AND {}{}", table,
                     descendant_condition("path", 2),
                     scope == RecordedScope::kEntries ? " AND parent_path = ?4" : "");
}

}  // namespace

Result<int64_t> insert_operation_record(const Database& db,
                                        std::span<const RecordedFolder> folders) {
  return db.with_writer([&](Connection& conn) -> Result<int64_t> {
    // Reading the highest id and inserting under the next one share a transaction, so both work on
    // one state of the table. With ids 1 and 4 present the new id is 5; on an empty table it is 1.
    return in_transaction(conn, [&]() -> Result<int64_t> {
      ASSIGN_OR_RETURN(const int64_t id,
                       conn.query_row("SELECT COALESCE(MAX(record_id), 0) + 1 FROM "
                                      "operation_records",
                                      int64_column));
      for (const RecordedFolder& folder : folders) {
        RETURN_IF_ERROR(conn.execute(
            "INSERT OR IGNORE INTO operation_records (record_id, path, scope) VALUES (?1, ?2, ?3)",
            id, folder.path, scope_name(folder.scope)));
      }
      return id;
    });
  });
}

Status delete_operation_record(const Database& db, int64_t record_id) {
  return db.with_writer([&](Connection& conn) -> Status {
    RETURN_IF_ERROR(conn.execute("DELETE FROM operation_records WHERE record_id = ?1", record_id));
    return {};
  });
}

Result<std::vector<RecordedFolder>> read_operation_records(const Database& db) {
  // A folder recorded as a tree by one operation and for its entries by another is read as the
  // tree, which holds its entries.
  return db.with_reader([](Connection& conn) {
    // The comparison gives 1 for a tree and 0 otherwise, so a folder stored under both scopes has
    // the maximum 1 and is read as kTree. The smallest rowid places it where it was first
    // recorded.
    return conn.query_rows(
        "SELECT path, MAX(scope = 'tree') FROM operation_records GROUP BY path "
        "ORDER BY MIN(rowid)",
        [](const Row& row) {
          return RecordedFolder{row.text(0),
                                row.boolean(1) ? RecordedScope::kTree : RecordedScope::kEntries};
        });
  });
}

Status delete_operation_records(const Database& db) {
  return db.with_writer([](Connection& conn) -> Status {
    RETURN_IF_ERROR(conn.execute("DELETE FROM operation_records"));
    return {};
  });
}

Result<CataloguedPaths> catalogued_paths_at(const Database& db, int64_t source_id,
                                            std::string_view folder, RecordedScope scope) {
  const DescendantRange range = descendant_range(folder);
  return db.with_reader([&](Connection& conn) -> Result<CataloguedPaths> {
    CataloguedPaths paths;
    const std::string files = below("files", scope) + " AND archive_id IS NULL";
    const std::string folders = below("folders", scope);
    if (scope == RecordedScope::kEntries) {
      ASSIGN_OR_RETURN(paths.files, conn.query_rows(files, text_column, source_id, range.first,
                                                    range.end, folder));
      ASSIGN_OR_RETURN(paths.folders, conn.query_rows(folders, text_column, source_id, range.first,
                                                      range.end, folder));
      return paths;
    }
    ASSIGN_OR_RETURN(paths.files,
                     conn.query_rows(files, text_column, source_id, range.first, range.end));
    // The range covers only what lies below the folder, so the UNION adds the folder's own row
    // through ?4. A folder without a row adds nothing.
    ASSIGN_OR_RETURN(paths.folders,
                     conn.query_rows(folders + " UNION SELECT path FROM folders WHERE "
                                               "source_id = ?1 AND path = ?4",
                                     text_column, source_id, range.first, range.end, folder));
    return paths;
  });
}

}  // namespace kendrivel::persistence
