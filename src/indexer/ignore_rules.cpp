/*
 * Compiles each user pattern into a token list once, then tests whole relative paths against these
 * lists. to_line settles anchoring and the folder-only flag, and parse splits the resulting glob
 * into tokens. matches tries the rules in order and stops at the first that fits. Patterns and
 * paths are both lowercased and turned into code points, so case is ignored and "?" stands for one
 * code point, not one byte.
 */
#include "indexer/ignore_rules.h"

#include <optional>

#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::indexer {
namespace {

bool is_trailing_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A user pattern in the form of one gitignore line: where it is anchored, whether it applies
// to folders only, and the glob that the whole relative path must match.
struct Line {
  std::string glob;
  bool only_dir = false;
};

std::optional<Line> to_line(std::string_view pattern) {
  // Trailing blanks are dropped unless the last one is escaped.
  if (!(pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == "\\ ")) {
    while (!pattern.empty() && is_trailing_space(pattern.back())) pattern.remove_suffix(1);
  }
  Line line;
  bool anchored = false;
  if (!pattern.empty() && pattern.front() == '/') {
    pattern.remove_prefix(1);
    anchored = true;
  }
  if (!pattern.empty() && pattern.back() == '/') {
    line.only_dir = true;
    pattern.remove_suffix(1);
    // An escape that belonged to the removed slash goes too; left at the end it would make parse
    // reject the pattern.
    if (!pattern.empty() && pattern.back() == '\\') pattern.remove_suffix(1);
  }
  // Blank patterns and a lone "/" have nothing left to match.
  if (pattern.empty()) return std::nullopt;
  line.glob = std::string(pattern);
  // Without a slash a pattern matches a name at any depth; with one it is relative to the root.
  if (!anchored && pattern.find('/') == std::string_view::npos && !line.glob.starts_with("**/") &&
      line.glob != "**") {
    line.glob = "**/" + line.glob;
  }
  // "dir/**" matches what is inside dir, not dir itself.
  if (line.glob.ends_with("/**")) line.glob += "/*";
  return line;
}

}  // namespace

IgnoreRules IgnoreRules::compile(const std::vector<std::string>& patterns) {
  IgnoreRules rules;
  for (const std::string& pattern : patterns) {
    std::optional<Line> line = to_line(pattern);
    if (!line) continue;
    Rule rule;
    rule.only_dir = line->only_dir;
    // Lowercasing comes before parsing so that character classes are covered as well: "[A-Z]" is
    // read as "[a-z]". A rejected glob may have left some tokens behind, but they are dropped with
    // the local rule.
    if (!parse(utf8_to_utf32(unicode_lower(line->glob)), rule.tokens)) continue;
    rules.rules_.push_back(std::move(rule));
  }
  return rules;
}

bool IgnoreRules::parse(std::u32string_view glob, std::vector<Token>& tokens) {
  using Kind = Token::Kind;
  auto literal = [](char32_t c) { return Token{Kind::kLiteral, c, false, {}}; };
  size_t i = 0;
  while (i < glob.size()) {
    char32_t c = glob[i];
    if (c == U'\\') {
      if (i + 1 >= glob.size()) return false;
      tokens.push_back(literal(glob[i + 1]));
      i += 2;
    } else if (c == U'*' && i + 1 < glob.size() && glob[i + 1] == U'*') {
      // Two asterisks have a special meaning only when they fill a whole path component; the four
      // flags establish that.
      bool at_start = i == 0;
      bool after_slash =
          !tokens.empty() && tokens.back().kind == Kind::kLiteral && tokens.back().literal == U'/';
      bool at_end = i + 2 == glob.size();
      bool before_slash = i + 2 < glob.size() && glob[i + 2] == U'/';
      if (at_start && at_end) {
        tokens.push_back({Kind::kMatchAll, 0, false, {}});
        i += 2;
      } else if (at_start && before_slash) {
        tokens.push_back({Kind::kRecursivePrefix, 0, false, {}});
        i += 3;
      } else if (after_slash && at_end) {
        // Takes the place of the "/" token before it, because this kind consumes that slash
        // itself.
        tokens.back() = {Kind::kRecursiveSuffix, 0, false, {}};
        i += 2;
      } else if (after_slash && before_slash) {
        tokens.back() = {Kind::kRecursiveInfix, 0, false, {}};
        i += 3;
      } else {
        // Other runs of asterisks are ordinary ones.
        tokens.push_back({Kind::kStar, 0, false, {}});
        while (i < glob.size() && glob[i] == U'*') ++i;
      }
    } else if (c == U'*') {
      tokens.push_back({Kind::kStar, 0, false, {}});
      ++i;
    } else if (c == U'?') {
      tokens.push_back({Kind::kAnyChar, 0, false, {}});
      ++i;
    } else if (c == U'[') {
      Token token{Kind::kClass, 0, false, {}};
      size_t k = i + 1;
      if (k < glob.size() && (glob[k] == U'!' || glob[k] == U'^')) {
        token.negated = true;
        ++k;
      }
      bool closed = false;
      // A "]" in first place is a member and does not close the class, so "[]a]" accepts "]" or
      // "a".
      bool first = true;
      while (k < glob.size()) {
        char32_t lo = glob[k];
        if (lo == U']' && !first) {
          closed = true;
          ++k;
          break;
        }
        first = false;
        if (lo == U'\\' && k + 1 < glob.size()) lo = glob[++k];
        char32_t hi = lo;
        // A "-" forms a range only when something other than "]" follows it: "[a-c]" is one range,
        // while "[a-]" holds "a" and "-".
        if (k + 2 < glob.size() && glob[k + 1] == U'-' && glob[k + 2] != U']') {
          hi = glob[k + 2];
          k += 2;
        }
        // A reversed range such as "[z-a]" invalidates the whole pattern.
        if (hi < lo) return false;
        token.ranges.emplace_back(lo, hi);
        ++k;
      }
      if (!closed) return false;
      tokens.push_back(std::move(token));
      i = k;
    } else {
      tokens.push_back(literal(c));
      ++i;
    }
  }
  return true;
}

// Tries the tokens recursively and remembers the answer for each pair of token and path position.
// Patterns with several asterisks reach the same pair by many routes, and without the memo their
// cost could grow exponentially.
bool IgnoreRules::match(const std::vector<Token>& tokens, std::u32string_view path) {
  using Kind = Token::Kind;
  const size_t n = tokens.size();
  const size_t len = path.size();
  // memo[t * (len + 1) + p]: 0 unknown, 1 no match, 2 match.
  std::vector<uint8_t> memo((n + 1) * (len + 1), 0);
  auto rec = [&](auto& self, size_t t, size_t p) -> bool {
    // The path must be used up together with the tokens, so "src/a" does not match "src/a/b".
    if (t == n) return p == len;
    uint8_t& seen = memo[t * (len + 1) + p];
    if (seen != 0) return seen == 2;
    const Token& token = tokens[t];
    bool result = false;
    switch (token.kind) {
      case Kind::kLiteral:
        result = p < len && path[p] == token.literal && self(self, t + 1, p + 1);
        break;
      case Kind::kAnyChar:
        result = p < len && path[p] != U'/' && self(self, t + 1, p + 1);
        break;
      case Kind::kClass:
        if (p < len && path[p] != U'/') {
          bool in = false;
          for (auto [lo, hi] : token.ranges) in = in || (path[p] >= lo && path[p] <= hi);
          result = in != token.negated && self(self, t + 1, p + 1);
        }
        break;
      case Kind::kStar:
        // Starts with the empty run and may stop in front of a slash but not pass it: in "ab/c"
        // from position 0 the rest is tried at 0, 1 and 2.
        for (size_t k = p; k <= len && !result; ++k) {
          result = self(self, t + 1, k);
          if (k < len && path[k] == U'/') break;
        }
        break;
      case Kind::kMatchAll:
        for (size_t k = p; k <= len && !result; ++k) result = self(self, t + 1, k);
        break;
      case Kind::kRecursivePrefix:
        result = self(self, t + 1, p);
        for (size_t k = p + 1; k <= len && !result; ++k) {
          if (path[k - 1] == U'/') result = self(self, t + 1, k);
        }
        break;
      case Kind::kRecursiveSuffix:
        if (p < len && path[p] == U'/') {
          for (size_t k = p + 1; k <= len && !result; ++k) result = self(self, t + 1, k);
        }
        break;
      case Kind::kRecursiveInfix:
        if (p < len && path[p] == U'/') {
          result = self(self, t + 1, p + 1);
          for (size_t k = p + 2; k <= len && !result; ++k) {
            if (path[k - 1] == U'/') result = self(self, t + 1, k);
          }
        }
        break;
    }
    seen = result ? 2 : 1;
    return result;
  };
  return rec(rec, 0, 0);
}

// Tests only the entry itself, not the folders above it: "build/" matches the folder "build" but
// not "build/a.o". Leaving out a subtree thus depends on the caller not descending into a matched
// folder.
bool IgnoreRules::matches(std::string_view relative_path, bool is_dir) const {
  if (rules_.empty()) return false;
  std::u32string path = utf8_to_utf32(unicode_lower(relative_path));
  for (const Rule& rule : rules_) {
    if (rule.only_dir && !is_dir) continue;
    if (match(rule.tokens, path)) return true;
  }
  return false;
}

}  // namespace kendrivel::indexer
