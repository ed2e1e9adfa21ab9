/*
 * Rewrites path separators and picks an entry's shown name, falling back to the whole path when no
 * usable component is found.
 */
#include "operations/path_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "persistence/paths.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::operations {

std::string to_forward_slashes(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string entry_name(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  // A trailing slash leaves filename() empty: "/a/b/" has the parent path "/a/b", which gives "b".
  if (name.empty() || name == "." || name == "..") {
    name = path.parent_path().filename().native();
  }
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
    return lossy_utf8(path.native());
  }
  return name;
}

}  // namespace kendrivel::operations
