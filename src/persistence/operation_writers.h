// The row writers that mirror file operations in the catalogue: renames and moves of files and
// folders (subtrees rewritten), deletions (subtrees and archive members with them), and files
// copied into a local source. Rows below a folder are matched case-sensitively at a "/"
// boundary, so a sibling that differs in letter case or by a "_" or "%" is never touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/store.h"

namespace kendrivel::persistence {

// Renames one file row (the rename and batch-rename commands); answers the rows changed.
Result<int> rename_file_row(const Database& db, int64_t id, std::string_view name,
                            const std::optional<std::string>& extension, std::string_view path,
                            std::string_view parent_path);

// A network file after a rename or move: its remote id is its new path; an absent size or time
// keeps the stored one.
Result<int> update_network_file_row(const Database& db, int64_t id, std::string_view name,
                                    const std::optional<std::string>& extension,
                                    std::string_view path, std::string_view parent_path,
                                    std::optional<int64_t> size,
                                    std::optional<int64_t> modified_at);

// The three steps of a network folder move, each committed on its own: the paths of the files
// below, of the folders below, then the folder's own row (its name stays).
Result<int> rewrite_file_path_prefix(const Database& db, int64_t source_id,
                                     std::string_view old_folder, std::string_view new_folder);
Result<int> rewrite_folder_path_prefix(const Database& db, int64_t source_id,
                                       std::string_view old_folder, std::string_view new_folder);
Result<int> set_folder_path(const Database& db, int64_t source_id, std::string_view old_path,
                            std::string_view new_path);

// A folder renamed in place, in one transaction: the rows below get the new prefix, the folder
// row the new path and name.
Status rename_local_folder_rows(const Database& db, std::string_view old_folder,
                                std::string_view new_folder, int64_t source_id,
                                std::string_view new_name);

// Deletes the file rows of the path and below, archive members with them, and lowers the count
// by everything removed. Answers the rows the statement matched (cascaded members not included).
Result<int> delete_subtree_rows(const Database& db, int64_t source_id, std::string_view path);
// The folder rows of the path and below; answers how many went.
Result<int> delete_folder_subtree(const Database& db, int64_t source_id, std::string_view path);
// The folder row of exactly this path; true when it existed.
Result<bool> delete_folder_row(const Database& db, int64_t source_id, std::string_view path);

// Deletes the rows with these ids (and their archive members) in one transaction.
Status delete_file_rows(const Database& db, const std::vector<int64_t>& ids);
// delete_file_rows with its failure as "Failed to delete files from database: <cause>"; an
// empty list does no database work.
Status delete_files_from_index(const Database& db, const std::vector<int64_t>& ids);
// Deletes the top-level row at the path (never an archive member) with its members.
Status delete_file_at_path(const Database& db, int64_t source_id, std::string_view path);

// Inserts the row of a copied file; nullopt when the path was already indexed.
Result<std::optional<int64_t>> insert_copied_file_row(const Database& db, int64_t source_id,
                                                      std::string_view name,
                                                      const std::optional<std::string>& extension,
                                                      std::string_view path, int64_t size,
                                                      int64_t modified_at,
                                                      std::string_view parent_path);

// Records a file just copied to this local path in the source that holds it: true when inserted,
// false when no source holds it or it was already indexed.
Result<bool> insert_copied_file(const Database& db, std::string_view path);

// A file moved on disk: its row (and its archive members) take the new place, keeping the id and
// with it the tags and labels; a top-level row already at the new place goes first, and the
// counts of both sources follow.
struct MovedFile {
  int64_t id = 0;
  int64_t from_source_id = 0;
  int64_t to_source_id = 0;
  std::string name;
  std::optional<std::string> extension;
  std::string path;
  std::string parent_path;
  int64_t size = 0;
  int64_t modified_at = 0;
};
Status relocate_file_row(const Database& db, const MovedFile& file);

// A folder moved on disk, in one transaction: its folder row and the rows below it take the new
// prefix (and source), keeping their ids; rows left at the new place by an earlier index go
// first, and the counts of both sources follow.
Status relocate_folder_rows(const Database& db, int64_t from_source_id, int64_t to_source_id,
                            std::string_view old_folder, std::string_view new_folder,
                            std::string_view new_name);

// A folder merged into an existing one on disk and then removed, in one transaction: the rows
// below it take the new prefix (and source), keeping their ids; a top-level row at a place that
// a moved row takes goes first (the file the merge replaced), the other rows already at the new
// place stay, the folder rows of the old place go, and the counts of both sources follow.
Status merge_moved_folder_rows(const Database& db, int64_t from_source_id, int64_t to_source_id,
                               std::string_view old_folder, std::string_view new_folder);

// Records a file just copied over or beside catalogued ones: a new row, or the existing row at
// that path with the copy's size and time (its id, tags and labels kept). Nothing is recorded
// when no source holds the path.
Status upsert_copied_file(const Database& db, std::string_view path);

// Keeps the folder a file has just left listed in `folders` when no indexed file remains below
// it and it still exists. Never fails.
void ensure_folder_row(const Database& db, int64_t source_id, std::string_view file_path);

}  // namespace kendrivel::persistence
