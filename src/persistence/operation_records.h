// The record of a file operation in progress: the folders it is about to change, written before
// the work starts and cleared when it ends. A record found at start-up belongs to an operation
// the process did not live to finish, so start-up brings those folders' rows back to the disk
// and clears it. Also the catalogued paths at a folder that this reconciliation compares with
// the disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/store.h"

namespace kendrivel::persistence {

// How much of a recorded folder the operation may change.
enum class RecordedScope {
  kEntries,  // the entries directly in the folder (the target folder of a file transfer)
  kTree,     // the folder and everything below it (a folder copied or moved)
};

struct RecordedFolder {
  std::string path;
  RecordedScope scope = RecordedScope::kEntries;
  bool operator==(const RecordedFolder&) const = default;
};

// Writes the folders of one operation in one transaction; answers the record's id.
Result<int64_t> insert_operation_record(const Database& db,
                                        std::span<const RecordedFolder> folders);
Status delete_operation_record(const Database& db, int64_t record_id);
// Every recorded folder, each once, in the order recorded.
Result<std::vector<RecordedFolder>> read_operation_records(const Database& db);
Status delete_operation_records(const Database& db);

// The rows of one source at a folder: its files (archive members left out) and folders. With
// kEntries, the files directly in the folder and its direct subfolders; with kTree, the folder's
// own row and every file and folder below it.
struct CataloguedPaths {
  std::vector<std::string> files;
  std::vector<std::string> folders;
};
Result<CataloguedPaths> catalogued_paths_at(const Database& db, int64_t source_id,
                                            std::string_view folder, RecordedScope scope);

}  // namespace kendrivel::persistence
