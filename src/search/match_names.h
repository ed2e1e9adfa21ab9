// How a hit's file name is read: the last component of its path, and whether it holds the query.
#pragma once

#include <string>
#include <string_view>

#include "models/interface_enums.h"

namespace kendrivel::search {

// The last component of a "/" path; empty for the root and for a path ending in "..".
std::string_view file_name_of(std::string_view path);

// Filename when the lower-cased file name contains the lower-cased query (not split into
// words), otherwise Content.
models::MatchType file_name_contains(std::string_view path, std::string_view query);

}  // namespace kendrivel::search
