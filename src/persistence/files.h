// File entries of the catalogue and their lookups: the record every listing carries, the smaller
// record file operations load, and the reads of files and folders by id, path, remote id,
// archive and source.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/file_entry.h"
#include "persistence/paths.h"
#include "persistence/store.h"
#include "util/event_sink.h"

namespace kendrivel::persistence {

using models::FileEntry;

// The columns file_entry_from_row reads, in its order, bare and for the table alias "f".
inline constexpr const char* kFileEntryColumns =
    "id, source_id, name, extension, path, size, modified_at, archive_id, archive_path, "
    "remote_id, mime_type, is_bundle";
inline constexpr const char* kFileEntryColumnsF =
    "f.id, f.source_id, f.name, f.extension, f.path, f.size, f.modified_at, f.archive_id, "
    "f.archive_path, f.remote_id, f.mime_type, f.is_bundle";

// `is_bundle` reads as true only for a non-zero integer and never fails the row.
Result<FileEntry> file_entry_from_row(const Row& row);

// What a file operation loads about the file it acts on.
struct FileRecord {
  int64_t id = 0;
  int64_t source_id = 0;
  std::string path;
  std::string name;
  std::optional<int64_t> archive_id;
  std::optional<std::string> remote_id;
  uint64_t size = 0;  // a NULL or negative stored size reads as 0
  std::optional<int64_t> modified_at;
};

struct FileIdPath {
  int64_t id = 0;
  int64_t source_id = 0;
  std::string path;
};
void to_json(Json& json, const FileIdPath& file);  // snake_case keys: id, source_id, path

// On a connection the caller holds; nullopt for a missing id.
Result<std::optional<FileEntry>> get_file_entry(Connection& conn, int64_t id);
// A missing id is the no-row error.
Result<FileRecord> get_file_by_id(const Database& db, int64_t id);

Result<bool> file_row_exists(const Database& db, int64_t source_id, std::string_view path);
// True when the source has a file strictly below the folder (case-sensitive, "/" boundary).
Result<bool> has_files_under(const Database& db, int64_t source_id, std::string_view folder);
// True when the source's folder rows hold the path (an empty folder has only its row).
Result<bool> folder_row_exists(const Database& db, int64_t source_id, std::string_view path);

// Where a file that is not an archive member lies: its source, its path and its remote id. A
// member's id (or a missing one) is the no-row error.
struct FileLocation {
  int64_t source_id = 0;
  std::string path;
  std::optional<std::string> remote_id;
};
Result<FileLocation> file_location_by_id(const Database& db, int64_t id);

// The members of an archive ordered by their path inside it.
Result<std::vector<FileEntry>> list_archive_members(const Database& db, int64_t archive_id);
// How many members of the archive the catalogue holds.
Result<int64_t> count_archive_members(const Database& db, int64_t archive_id);
// The distinct extensions of files outside archives, byte-wise ordered.
Result<std::vector<std::string>> select_extensions(const Database& db);
// Exact matches over all sources; a path indexed in two sources answers twice. Callers pass a
// non-empty list no longer than SQLite's parameter limit.
Result<std::vector<FileIdPath>> file_ids_for_paths(const Database& db,
                                                   const std::vector<std::string>& paths);
Result<std::vector<std::string>> folder_paths_of_source(const Database& db, int64_t source_id);
// (path, remote id) of the source's files that carry a remote id.
Result<std::vector<std::pair<std::string, std::string>>> remote_ids_of_source(const Database& db,
                                                                              int64_t source_id);

struct FolderPathSets {
  std::set<std::string> all;
  std::set<std::string> needing_parent_fix;  // stored parent_path missing or wrong
};
// Without the folders' parent index the second set stays empty: the parents cannot be read
// cheaply before the deferred migration has built it.
Result<FolderPathSets> folder_paths_with_parents(const Database& db, int64_t source_id);
// The same rows one at a time, in the byte order of their paths (as std::string_view compares),
// for a comparison that walks a sorted list beside them instead of holding every path in a set.
Status visit_folder_paths(const Database& db, int64_t source_id,
                          const std::function<void(std::string_view path, bool needs_parent_fix)>&
                              visit);

// Step functions over a query's rows: each call answers the next readable row; a row that is
// not valid text is skipped; a failing step or the last row ends the sequence with nullopt.
std::optional<std::string> collect_folder_paths(Statement& rows);
std::optional<std::pair<std::string, std::string>> collect_remote_ids(Statement& rows);
// The first column of every row of the distinct-extension query that is text; a failing step
// fails the whole list, which is never passed off shortened.
Result<std::vector<std::string>> map_extension_row(Statement& rows);

// Deletes, in one transaction, the source's top-level rows (archive members aside) whose path
// starts with `prefix` and for which `excluded` answers true, given the rest of the path and
// whether the row is a bundle; their archive members go with them and the source's count drops
// by all the rows deleted, which it answers.
Result<int64_t> delete_top_level_rows_if(
    const Database& db, int64_t source_id, std::string_view prefix,
    const std::function<bool(std::string_view relative, bool is_bundle)>& excluded);

}  // namespace kendrivel::persistence
