#include "operations/network_ops.h"

namespace kendrivel::operations {

std::string join_remote_path(std::string_view parent, std::string_view name) {
  while (!parent.empty() && parent.front() == '/') parent.remove_prefix(1);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  std::string path = "/";
  if (!parent.empty()) {
    path.append(parent);
    path.push_back('/');
  }
  path.append(name);
  return path;
}

}  // namespace kendrivel::operations
