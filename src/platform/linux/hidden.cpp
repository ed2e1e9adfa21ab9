/*
 * Tells whether the last component of a path starts with a dot, ignoring trailing slashes:
 * "/a/.git/" is hidden, "/.git/a" is not.
 */
#include "platform/hidden.h"

namespace kendrivel::platform {

bool is_hidden_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.starts_with('.');
}

}  // namespace kendrivel::platform
