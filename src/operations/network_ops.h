// Paths of network sources as the network file operations build them.
#pragma once

#include <string>
#include <string_view>

namespace kendrivel::operations {

// "/" + parent without leading or trailing "/" + "/" + name; "/" + name for an empty parent.
std::string join_remote_path(std::string_view parent, std::string_view name);

}  // namespace kendrivel::operations
