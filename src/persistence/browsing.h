// The reads behind the views of one source: a sorted page of its files and their number, the
// totals of folder subtrees, and the extensions in use. Archive members never count. A read that
// carries both a cancel group and a generation can be stopped by a newer request of its group,
// and then fails with "READ_CANCELLED".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "models/interface_enums.h"
#include "persistence/files.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::persistence {

struct FilesPageQuery {
  int64_t source_id = 0;
  uint64_t limit = 0;
  uint64_t offset = 0;
  models::SortColumn sort = models::SortColumn::kName;
  models::SortDirection direction = models::SortDirection::kAsc;
  bool show_hidden = false;
};

// One page of the source's files, in the order of build_order_by, which ends with the row id so
// that pages never overlap or skip a row.
Result<std::vector<FileEntry>> read_files_page(const Database& db, const FilesPageQuery& query,
                                               const CancelTag& cancel);

// The number of files the same listing holds.
Result<int64_t> count_source_files(const Database& db, int64_t source_id, bool show_hidden,
                                   const CancelTag& cancel);

struct FolderSize {
  int64_t total_size = 0;
  int64_t file_count = 0;
};
void to_json(Json& json, const FolderSize& size);  // {totalSize, fileCount}

// The totals of the files at any depth below each folder, hidden ones included, keyed by the
// folder path as given. Folder paths match literally. A local source's paths match byte for
// byte; a cloud or network source's without regard to ASCII letter case, as its service does.
Result<std::map<std::string, FolderSize>> read_folder_sizes(const Database& db, int64_t source_id,
                                                            std::span<const std::string> folders,
                                                            const CancelTag& cancel);

// The distinct extensions of every source's files, byte-wise ordered; a failure part-way is an
// error, never a shortened list.
Result<std::vector<std::string>> load_extension_list(const Database& db);

// Whether the source is a cloud or network source, whose paths compare without regard to ASCII
// letter case; false for a local source and for an id that names none.
Result<bool> is_remote_source(Connection& conn, int64_t source_id);

}  // namespace kendrivel::persistence
