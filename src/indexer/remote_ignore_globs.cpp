/*
 * Turns ignore patterns into plain fnmatch globs and tests text against them. Each pattern is
 * expanded recursively, one brace group per call, until no braces are left to split; the resulting
 * globs of all accepted patterns share one flat list. A match against any of them is enough, so
 * their order affects only speed.
 */
#include "indexer/remote_ignore_globs.h"

#include <fnmatch.h>

#include <string_view>

namespace kendrivel::indexer {
namespace {

// Braces expand into plain fnmatch patterns; false when a brace or bracket is left open.
bool expand_braces(std::string_view pattern, std::vector<std::string>& out) {
  size_t open = std::string_view::npos;
  int depth = 0;
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (in_class) {
      // A "]" right after "[" or "[!" is a member of the class, so "[]a]" ends at its second "]".
      if (c == ']' && i > 0 && pattern[i - 1] != '[' &&
          !(pattern[i - 1] == '!' && i > 1 && pattern[i - 2] == '[')) {
        in_class = false;
      }
      continue;
    }
    if (c == '[') {
      in_class = true;
    } else if (c == '{') {
      if (depth++ == 0) open = i;
    } else if (c == '}' && depth > 0 && --depth == 0) {
      // Split the alternatives at the top-level commas of this group.
      std::vector<std::string_view> alternatives;
      int inner = 0;
      size_t start = open + 1;
      for (size_t j = open + 1; j < i; ++j) {
        if (pattern[j] == '{') ++inner;
        if (pattern[j] == '}') --inner;
        if (pattern[j] == ',' && inner == 0) {
          alternatives.push_back(pattern.substr(start, j - start));
          start = j + 1;
        }
      }
      alternatives.push_back(pattern.substr(start, i - start));
      // The rest of the pattern is expanded again with each alternative: "a{b,c}{d,e}" gives
      // "ab{d,e}" and "ac{d,e}", then "abd", "abe", "acd", "ace".
      for (std::string_view alternative : alternatives) {
        std::string joined(pattern.substr(0, open));
        joined += alternative;
        joined += pattern.substr(i + 1);
        if (!expand_braces(joined, out)) return false;
      }
      return true;
    }
  }
  if (in_class || depth != 0) return false;
  out.emplace_back(pattern);
  return true;
}

class ShellGlobSet final : public persistence::IgnoreGlobs {
 public:
  void add(std::vector<std::string> expanded) {
    for (auto& glob : expanded) globs_.push_back(std::move(glob));
  }
  bool matches(std::string_view text) const override {
    const std::string subject(text);
    for (const std::string& glob : globs_) {
      // Without FNM_PATHNAME, a star also matches "/".
      if (fnmatch(glob.c_str(), subject.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> globs_;
};

}  // namespace

std::unique_ptr<persistence::IgnoreGlobs> build_ignore_globs(
    const std::vector<std::string>& patterns) {
  if (patterns.empty()) return nullptr;
  auto set = std::make_unique<ShellGlobSet>();
  for (const std::string& pattern : patterns) {
    std::vector<std::string> expanded;
    // A failed expansion may have filled part of the list, which is dropped here.
    if (expand_braces(pattern, expanded)) set->add(std::move(expanded));
  }
  return set;
}

}  // namespace kendrivel::indexer
