// Edits of one item in a connected cloud account: deleting a file or folder, renaming an item in
// its folder, and creating a folder under a parent. Each builds the account's client (tokens
// renewed first when they are about to lapse), sends the provider's requests one after another
// and answers one failure text behind a fixed context; a client that cannot be had answers its
// own text unchanged. None of them touches the catalogue: the callers keep the rows.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "models/source.h"
#include "util/result.h"

namespace kendrivel::cloud {

// Dropbox references are paths from the account's root (or "id:" ids); a OneDrive reference
// that begins with "/" is a drive path, anything else an item id.
Status delete_cloud_item(models::CloudProvider provider, std::string_view account_id,
                         std::string_view reference);
// Several items of one account with one client, in order, stopping at the first failure.
Status delete_cloud_items(models::CloudProvider provider, std::string_view account_id,
                          std::span<const std::string> references);

// The new name replaces the last component; it is not checked here (the callers do).
Status rename_cloud_item(models::CloudProvider provider, std::string_view account_id,
                         std::string_view reference, std::string_view new_name);

struct CreatedFolder {
  std::string id;
  std::string path;  // from the account's root, "/"-separated
};
// The parent "", "/" and "root" are the account's root. A name already taken at the provider
// fails with the provider's 409 inside the text.
Result<CreatedFolder> create_remote_folder(models::CloudProvider provider,
                                           std::string_view account_id,
                                           std::string_view parent_reference,
                                           std::string_view name);

}  // namespace kendrivel::cloud
