// How calls name a folder or file of an account: "", "/" or "root" is the top, a text beginning
// with "/" is a path, anything else a OneDrive item id.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kendrivel::cloud {

inline bool is_root_reference(std::string_view reference) {
  return reference.empty() || reference == "/" || reference == "root";
}

// "/name" at the top, else the parent, "/" and the name; nothing is trimmed.
inline std::string child_path(std::string_view parent, std::string_view name) {
  if (is_root_reference(parent)) return fmt::format("/{}", name);
  return fmt::format("{}/{}", parent, name);
}

}  // namespace kendrivel::cloud
