// Paths as the catalogue and the replies of file operations write them: "/" separators, the name
// an entry is shown by, and the path of a "/"-separated folder renamed in place.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kendrivel::operations {

// Every "\" turned into "/".
std::string to_forward_slashes(std::string_view path);

// The last component of a path as text; the whole path when it has none.
std::string entry_name(const std::filesystem::path& path);

}  // namespace kendrivel::operations
