// One folder level of a source: the files directly in it, its bundles and the names of its direct
// subfolders. With the deferred (source, parent path) indexes a level is an index lookup; before
// they exist it is found by matching the paths below the folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/filter_criteria.h"
#include "models/interface_enums.h"
#include "persistence/browsing.h"
#include "persistence/files.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::persistence {

struct CloudFolderEntry {
  std::string id;  // the subfolder's path
  std::string name;
};
void to_json(Json& json, const CloudFolderEntry& entry);

struct FolderContents {
  std::vector<FileEntry> files;
  std::vector<std::string> subfolders;
  // Only for a cloud or network source.
  std::optional<std::vector<CloudFolderEntry>> cloud_subfolders;
  std::vector<FileEntry> bundles;
};
// {files, subfolders, cloudSubfolders (only when present), bundles}.
void to_json(Json& json, const FolderContents& contents);

struct FolderQuery {
  int64_t source_id = 0;
  // A local folder by its full path; "/" is the root of a remote source, and so is any path that
  // begins "/cloud-source/".
  std::string folder;
  models::SortColumn sort = models::SortColumn::kName;
  models::SortDirection direction = models::SortDirection::kAsc;
  bool show_hidden = false;
  // The most files and bundles the level lists: a view shows a long folder's first rows from
  // such a page while the whole level is still on its way. By name the page holds the first in
  // the views' order (util/name_order.h), its entries in that order; by size or date the first
  // of the level's. A full page lists the subfolders the views show among or before its rows,
  // none of those they show after its last.
  std::optional<int64_t> limit;
};

// The level, by the indexed strategy when the deferred index exists. A local source's paths match
// byte for byte; a remote source's without regard to ASCII letter case and with "\\" read as "/",
// as its service treats them. An id that names no source answers an empty level. The filter's
// sources and path prefixes play no part; when anything else of it is set, it is active, and a
// subfolder is listed only when a file that passes it lies somewhere below.
Result<FolderContents> query_folder_contents(const Database& db, FolderQuery query,
                                             const std::optional<models::FilterCriteria>& filters,
                                             const CancelTag& cancel);

}  // namespace kendrivel::persistence
