// One level of a cloud account's folders, read from the provider at the moment of the call (the
// catalogue is not read): every child of a folder with all pages gathered, for the transfers
// that walk a cloud tree, and the subfolders alone for the folder picker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/replies.h"
#include "models/source.h"
#include "util/content_hash.h"
#include "util/result.h"

namespace kendrivel::cloud {

struct CloudChild {
  // OneDrive: the item id; Dropbox: the display path (else the lower-case path, else ""). Either
  // way a folder reference for the next level of the same provider.
  std::string id;
  std::string name;
  std::optional<uint64_t> size;  // absent for folders
  bool is_folder = false;
  // The content hashes the provider gave for a file.
  std::vector<ContentHash> hashes{};
  // Whole Unix seconds: a file's time as its owner last set it, where the provider gave one.
  std::optional<int64_t> modified{};
};

// The folder "" (and for OneDrive "/" and "root") is the account's root; a Dropbox folder is a
// path, a OneDrive one a drive path beginning with "/" or an item id. Fails with "Failed to list
// folder children: <cause>" or, for a later Dropbox page, "Failed to continue listing folder:
// <cause>"; nothing gathered before a failure is answered.
Result<std::vector<CloudChild>> list_cloud_folder_children(models::CloudProvider provider,
                                                           std::string_view account_id,
                                                           std::string_view folder);

// The subfolders of a folder (nullopt: the root), every page of them, for the folder picker; a
// Dropbox folder without paths is named by its name. Fails with "Failed to list folders:
// <cause>", or the client's own text when the account's tokens cannot be had.
Result<std::vector<models::CloudFolderEntry>> list_cloud_subfolders(
    models::CloudProvider provider, std::string_view account_id,
    const std::optional<std::string>& parent_id);

}  // namespace kendrivel::cloud
