// The search-text grammar of file-name filters: words, double-quoted phrases, AND, OR, NOT and
// parentheses, parsed into an expression tree. The filter query builder turns the tree into SQL;
// the search box's validation only looks at the outcome.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "util/result.h"

namespace kendrivel::persistence {

struct SearchExpr {
  enum class Kind { kTerm, kPhrase, kAnd, kOr, kNot };

  Kind kind = Kind::kTerm;
  std::string text;                   // kTerm and kPhrase
  std::unique_ptr<SearchExpr> left;   // kAnd and kOr; the operand of kNot
  std::unique_ptr<SearchExpr> right;  // kAnd and kOr
};

// The text holds no token at all.
struct NoSearchTerms {};

using SearchParse = std::variant<SearchExpr, NoSearchTerms>;

// Limits of one text: groups open at once, and words and phrases in total. NOT operators are
// limited too, so that no text can nest the tree deeper than the parser's stack allows.
inline constexpr int kMaxSearchDepth = 16;
inline constexpr int kMaxSearchTerms = 64;
inline constexpr int kMaxSearchNots = 64;

// SQLite refuses a LIKE pattern longer than this (SQLITE_MAX_LIKE_PATTERN_LENGTH), and a word is
// matched as the pattern "%word%".
inline constexpr size_t kLongestLikePattern = 50'000;

// A text that does not parse fails as an invalid argument ("Incomplete query", "Unbalanced
// parenthesis", "Empty group", "Unterminated quote"), one beyond the limits as unsupported
// ("Query too complex"). Bytes that are not UTF-8 are read as U+FFFD.
Result<SearchParse> parse_search_query(std::string_view text);

}  // namespace kendrivel::persistence
