/*
 * Reads the file name out of a path and tells by it whether a hit counts as a name match or a
 * content match.
 */
#include "search/match_names.h"

#include "util/text.h"

namespace kendrivel::search {

std::string_view file_name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  // "/a/b//" gives "b"; a lone "/" keeps its slash above and gives an empty name here.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  return name;
}

models::MatchType file_name_contains(std::string_view path, std::string_view query) {
  const std::string name = unicode_lower(file_name_of(path));
  return name.find(unicode_lower(query)) != std::string::npos ? models::MatchType::kFilename
                                                              : models::MatchType::kContent;
}

}  // namespace kendrivel::search
