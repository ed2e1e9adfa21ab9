/*
 * Answers questions about roots by comparing path text, without touching the disk; root checks
 * first strip trailing slashes, so "/data/" and "/data" compare equal.
 */
#include "platform/volume_boundary.h"

namespace kendrivel::volume_boundary {

std::string normalize_volume_path(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  return std::string(path);
}

std::string system_drive() { return "/"; }

bool is_system_root(std::string_view path, std::string_view drive) {
  const std::string normal = normalize_volume_path(path);
  if (normal == "/") return true;
  return !drive.empty() && normal == normalize_volume_path(drive);
}

std::optional<std::string> volume_root_of(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  return "/";
}

bool on_different_volumes(std::string_view a, std::string_view b) {
  // "/a" with "b" gives true; two absolute or two relative paths give false.
  return volume_root_of(a).has_value() != volume_root_of(b).has_value();
}

}  // namespace kendrivel::volume_boundary
