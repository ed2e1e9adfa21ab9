// One folder level of a source: the files directly in it, its bundles and the names of its direct
// subfolders. With the deferred (source, parent path) indexes a level is an index lookup; before
// they exist it is found by matching the paths below the folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The conditions a listed file must also meet, written against `files f` and `sources s` with
// positional "?" parameters bound as text, in order. An active filter narrows the subfolders to
// those with a matching file somewhere below them.
struct FileConditions {
  std::vector<std::string> clauses;
  std::vector<std::string> parameters;
  bool active = false;
};

// What every listed file must meet without a filter: its source is not disconnected, it is no
// archive member, and it is not hidden unless hidden files are shown.
FileConditions unfiltered_conditions(bool show_hidden);

struct FolderQuery {
  int64_t source_id = 0;
  // A local folder by its full path; "/" is the root of a remote source, and so is any path that
  // begins "/cloud-source/".
  std::string folder;
  models::SortColumn sort = models::SortColumn::kName;
  models::SortDirection direction = models::SortDirection::kAsc;
  bool show_hidden = false;
};

// The level, by the indexed strategy when the deferred index exists. A local source's paths match
// byte for byte; a remote source's without regard to ASCII letter case and with "\" read as "/",
// as its service treats them. An id that names no source answers an empty level.
Result<FolderContents> query_folder_contents(const Database& db, FolderQuery query,
                                             const FileConditions& conditions,
                                             const CancelKey& cancel);

}  // namespace kendrivel::persistence
