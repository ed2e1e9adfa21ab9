// Keep-both names for folders in a cloud folder.
#pragma once

#include <string>
#include <string_view>

#include "models/source.h"
#include "util/result.h"

namespace kendrivel::operations {

// A free folder name in the cloud folder `parent`: the first of "name (2)" … "name (101)", then
// "name (<Unix ms>)", that the provider does not hold; the whole name is the stem.
Result<std::string> unused_cloud_folder_name(std::string_view account_id, std::string_view parent,
                                             std::string_view name, models::CloudProvider provider);

}  // namespace kendrivel::operations
