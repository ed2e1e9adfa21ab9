/*
 * Slices and compares paths as plain text; only canonical_path, and folder_compare_key through it,
 * asks the file system. descendant_range supplies the two bounds that the SQL text from
 * descendant_condition expects, in that order.
 */
#include "persistence/paths.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "util/text.h"

namespace kendrivel::persistence {

std::string parent_path_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string normalize_separators(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string_view path_match_mode_name(PathMatchMode mode) {
  return mode == PathMatchMode::kExact ? "Exact" : "Within";
}

bool path_matches(PathMatchMode mode, std::string_view path, std::string_view root) {
  if (path == root) return true;
  if (mode == PathMatchMode::kExact) return false;
  // The size test keeps the index in bounds. The root must come without a trailing "/": with
  // "/data/" the byte checked in "/data/x" is "x", so nothing below would match.
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

std::optional<std::string> canonical_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::string text(path);
  // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(text.c_str(), nullptr), &free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::optional<std::string> lexically_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string normal = std::filesystem::path(path).lexically_normal().native();
  // lexically_normal keeps a trailing "/", as in "/a/b/." giving "/a/b/"; the root stays "/".
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::string folder_compare_key(std::string_view path) {
  // A relative path fails both steps and is kept as given.
  std::string key =
      canonical_path(path).value_or(lexically_absolute(path).value_or(std::string(path)));
  if (key.empty() || key.back() != '/') key.push_back('/');
  return key;
}

std::optional<std::string> final_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || !is_valid_utf8(name)) return std::nullopt;
  return unicode_lower(name.substr(dot + 1));
}

DescendantRange descendant_range(std::string_view folder) {
  // For "/music" the range holds "/music/a" but neither "/music-old", which sorts before
  // "/music/", nor "/music2", which sorts after "/music0". The root must be passed as empty text,
  // giving "/" to "0".
  return {fmt::format("{}/", folder), fmt::format("{}0", folder)};
}

std::string descendant_condition(std::string_view column, int first_parameter) {
  return fmt::format("({0} >= ?{1} AND {0} < ?{2})", column, first_parameter, first_parameter + 1);
}

}  // namespace kendrivel::persistence
