// Whether a local path is hidden. On Linux an item is hidden when its name begins with ".";
// only the final component counts, never the folders above it.
#pragma once

#include <string_view>

namespace kendrivel::platform {

bool is_hidden_path(std::string_view path);

}  // namespace kendrivel::platform
