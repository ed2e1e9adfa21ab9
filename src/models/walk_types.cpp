/*
 * Stores the folders of a walk compactly and rebuilds a full path only when asked.
 */
#include "models/walk_types.h"

namespace kendrivel::indexer {

std::optional<uint32_t> WalkFolders::add(uint32_t parent, std::string_view name) {
  constexpr size_t kMost = std::numeric_limits<uint32_t>::max();
  // Checked before anything changes, so a refused folder leaves the list as it was. The bound
  // keeps each number below kRoot and each offset within 32 bits.
  if (parents_.size() >= kMost - 1 || names_.size() + name.size() > kMost) return std::nullopt;
  names_.append(name);
  // The end of this name is the next one's start: "ab" and "c" give {0, 2, 3}.
  name_starts_.push_back(static_cast<uint32_t>(names_.size()));
  parents_.push_back(parent);
  return static_cast<uint32_t>(parents_.size() - 1);
}

std::string WalkFolders::path(uint32_t folder) const {
  size_t length = root_.size();
  for (uint32_t at = folder; at != kRoot; at = parents_[at]) {
    length += 1 + name(at).size();
  }
  // Filled from its end: the folder's name last, the root's first folders first.
  const bool root_has_slash = root_.ends_with('/');
  // With root "/" and folders a and b the sum is 5, less the doubled slash 4: "/a/b".
  std::string path(length - (root_has_slash ? 1 : 0), '\0');
  size_t end = path.size();
  for (uint32_t at = folder; at != kRoot; at = parents_[at]) {
    const std::string_view component = name(at);
    end -= component.size();
    component.copy(path.data() + end, component.size());
    if (end > 0) path[--end] = '/';
  }
  root_.copy(path.data(), end);
  return path;
}

}  // namespace kendrivel::indexer
