// Whether an item of a name is already in a cloud folder, asked of the provider before a file
// or folder lands there, and the folder of a name that a folder transfer fills. A parent folder
// is, for Dropbox, its path ("", "/" and "root" are the root); for OneDrive the root ("", "/",
// "root"), a path beginning with "/", or a folder item id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/source.h"
#include "util/content_hash.h"
#include "util/result.h"

namespace kendrivel::cloud {

// What the provider says of an existing item; zeros where its metadata does not read as a
// file's (every Dropbox folder among them).
struct CloudItemMeta {
  uint64_t size = 0;
  int64_t modified = 0;  // Unix seconds
  bool is_folder = false;
  std::vector<ContentHash> hashes{};  // of a file, where the provider gave them
};

// The item of that name in the parent, none when there is none, or "Failed to check folder
// contents: <cause>" (credential failures pass unchanged).
Result<std::optional<CloudItemMeta>> probe_cloud_item(std::string_view account_id,
                                                      std::string_view parent,
                                                      std::string_view name,
                                                      models::CloudProvider provider);
Result<bool> cloud_item_exists(std::string_view account_id, std::string_view parent,
                               std::string_view name, models::CloudProvider provider);

// The catalogue path of `name` in the folder at `folder_path` ("", "root" and "/" are the root):
// "/Docs" and "a.txt" give "/Docs/a.txt".
std::string join_cloud_path(std::string_view folder_path, std::string_view name);

struct FoundCloudFolder {
  std::string id;    // the Graph item id, or the Dropbox "id" (empty when it has none)
  std::string path;  // the folder's path from the root of the account
};

// The folder of that name in the parent, none when there is none. A file of the name fails with
// "'<name>' exists but is a file, not a folder" (except among the children of a OneDrive parent
// given by id, where only folders are looked at); a refusal is "Failed to check folder
// existence: <cause>" or "Failed to list folder children: <cause>".
Result<std::optional<FoundCloudFolder>> find_cloud_folder(std::string_view account_id,
                                                          std::string_view parent,
                                                          std::string_view name,
                                                          models::CloudProvider provider);

}  // namespace kendrivel::cloud
