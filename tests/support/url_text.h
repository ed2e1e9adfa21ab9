// URL pieces as test servers read them: query parameters and path names, decoded as the
// client encodes them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "net/url.h"

namespace kendrivel::testing {

using net::percent_decode;

// "a=1&b=x%20y" as {a: 1, b: x y}; names and values decoded.
std::map<std::string, std::string> parse_query(std::string_view query);

std::vector<std::string_view> split(std::string_view text, char separator);

// The non-empty "/"-separated names of a path.
std::vector<std::string_view> split_path(std::string_view path);

// ASCII letters compared without case, everything else byte for byte.
bool same_name_folding_case(std::string_view a, std::string_view b);

}  // namespace kendrivel::testing
