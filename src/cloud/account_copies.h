// Copies and moves inside one cloud account, done by the provider without any content passing
// through this machine. The callers settle name clashes first and pass the final name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_transfers.h"
#include "models/source.h"
#include "util/result.h"

namespace kendrivel::cloud {

// `source_ref` is the Dropbox path or the OneDrive item id; `folder_ref` the destination folder's
// Dropbox path ("", "/" and "root" are the root) or OneDrive id (or a path beginning with "/").
// Answers the new file as the provider stored it, or none for a Dropbox folder.
// "Failed to copy cloud file: <cause>".
Result<std::optional<UploadedCloudFile>> copy_within_account(
    std::string_view account_id, models::CloudProvider provider, std::string_view source_ref,
    std::string_view folder_ref, const std::optional<std::string>& new_name);

// "Failed to move cloud file: <cause>".
Status move_within_account(std::string_view account_id, models::CloudProvider provider,
                           std::string_view source_ref, std::string_view folder_ref,
                           const std::optional<std::string>& new_name);

}  // namespace kendrivel::cloud
