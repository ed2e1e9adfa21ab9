// The ignore patterns of a source: gitignore-syntax rules, matched without regard to case
// against paths relative to the source folder, that leave entries out of a walk. Every pattern
// ignores; none can re-include, so a leading "!" or "#" is an ordinary character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kendrivel::indexer {

class IgnoreRules {
 public:
  // Compiles the patterns. An invalid pattern (an unclosed character class, a dangling
  // escape) is dropped without a message.
  static IgnoreRules compile(const std::vector<std::string>& patterns);

  bool empty() const { return rules_.empty(); }

  // True when a rule matches the entry. relative_path is "/"-separated, relative to the
  // source folder, without a leading "/".
  bool matches(std::string_view relative_path, bool is_dir) const;

 private:
  struct Token {
    enum class Kind {
      kLiteral,          // one code point
      kAnyChar,          // "?": one code point other than "/"
      kStar,             // "*": any run without "/"
      kClass,            // "[...]": one code point other than "/" in (or not in) the ranges
      kMatchAll,         // a pattern that is only "**"
      kRecursivePrefix,  // leading "**/": nothing, or any folders
      kRecursiveSuffix,  // trailing "/**": "/" and anything below
      kRecursiveInfix,   // "/**/": one "/" or any folders between two
    };
    Kind kind;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };
  struct Rule {
    std::vector<Token> tokens;
    bool only_dir = false;
  };

  static bool parse(std::u32string_view glob, std::vector<Token>& tokens);
  static bool match(const std::vector<Token>& tokens, std::u32string_view path);

  std::vector<Rule> rules_;
};

}  // namespace kendrivel::indexer
