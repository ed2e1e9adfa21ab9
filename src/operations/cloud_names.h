// Keep-both names in a cloud folder: the first of "stem (2).ext", "stem (3).ext" … "stem
// (101).ext", then "stem (<Unix ms>).ext", that neither the catalogue nor the provider holds.
#pragma once

#include <string>
#include <string_view>

#include "models/source.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::operations {

// A free file name in the cloud folder `parent` (whose catalogue path is `folder_path`): names
// the account's source already catalogues there cost no request. A failed probe ends the
// search with its text; "Could not find an unused name for '<name>' at the destination" when
// every candidate is taken.
Result<std::string> unused_cloud_file_name(const persistence::Database& db,
                                           std::string_view account_id, std::string_view parent,
                                           std::string_view folder_path, std::string_view name,
                                           models::CloudProvider provider);

// The same for a folder, whose whole name is the stem; only the provider is asked.
Result<std::string> unused_cloud_folder_name(std::string_view account_id, std::string_view parent,
                                             std::string_view name, models::CloudProvider provider);

}  // namespace kendrivel::operations
