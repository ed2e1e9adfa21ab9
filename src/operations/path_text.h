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

// The path of a "/"-separated folder after a rename in place: "/a/b" renamed "c" is "/a/c".
std::string join_virtual_path(std::string_view folder_path, std::string_view new_name);

}  // namespace kendrivel::operations
