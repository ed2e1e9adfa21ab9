// Whether an item of a name is already in a cloud folder, asked of the provider before a file
// or folder lands there. A parent folder is, for Dropbox, its path ("", "/" and "root" are the root); for OneDrive the root ("", "/",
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

// A OneDrive item by its id, wherever it lies now; none when the drive has no item of that id.
Result<std::optional<CloudItemMeta>> probe_onedrive_item_by_id(std::string_view account_id,
                                                               std::string_view item_id);

}  // namespace kendrivel::cloud
