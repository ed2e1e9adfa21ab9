#include "indexer/ignore_rules.h"

#include <gtest/gtest.h>

namespace kendrivel::indexer {
namespace {

struct IgnoreCase {
  const char* pattern;
  const char* path;  // relative to the source folder
  bool is_dir;
  bool ignored;
};

TEST(IgnoreRules, MatchesLikeGitignore) {
  const IgnoreCase cases[] = {
      // No slash: a name at any depth, files and folders alike.
      IgnoreCase{"node_modules", "node_modules", true, true},
      IgnoreCase{"node_modules", "a/b/node_modules", true, true},
      IgnoreCase{"node_modules", "a/node_modules_x", true, false},
      IgnoreCase{"*.tmp", "deep/down/x.tmp", false, true},
      // Matching ignores case, in both directions and beyond ASCII.
      IgnoreCase{"*.TMP", "a.tmp", false, true},
      IgnoreCase{"build", "BUILD", true, true},
      IgnoreCase{"ÉTÉ", "photos/été", true, true},
      // A leading "/" anchors at the source folder.
      IgnoreCase{"/build", "build", true, true},
      IgnoreCase{"/build", "src/build", true, false},
      // A slash inside anchors too.
      IgnoreCase{"docs/*.pdf", "docs/a.pdf", false, true},
      IgnoreCase{"docs/*.pdf", "x/docs/a.pdf", false, false},
      // A trailing "/" matches folders only.
      IgnoreCase{"cache/", "cache", true, true},
      IgnoreCase{"cache/", "cache", false, false},
      IgnoreCase{"cache/", "a/cache", true, true},
      // "*" and "?" never match "/".
      IgnoreCase{"a*z", "abz", false, true},
      IgnoreCase{"/a*z", "a/z", false, false},
      IgnoreCase{"?.txt", "x.txt", false, true},
      IgnoreCase{"/?.txt", "xy.txt", false, false},
      // "**" spans folders.
      IgnoreCase{"**/logs", "a/b/logs", true, true},
      IgnoreCase{"a/**/b", "a/b", true, true},
      IgnoreCase{"a/**/b", "a/x/y/b", true, true},
      IgnoreCase{"a/**/b", "xa/b", true, false},
      IgnoreCase{"out/**", "out/x/y.o", false, true},
      IgnoreCase{"out/**", "out", true, false},
      IgnoreCase{"**", "anything/at/all", false, true},
      // Character classes.
      IgnoreCase{"file[0-9].txt", "file7.txt", false, true},
      IgnoreCase{"file[!0-9].txt", "file7.txt", false, false},
      IgnoreCase{"file[!0-9].txt", "fileA.txt", false, true},
      // Nothing can re-include: "!" and "#" are ordinary characters.
      IgnoreCase{"!keep.txt", "!keep.txt", false, true},
      IgnoreCase{"!keep.txt", "keep.txt", false, false},
      IgnoreCase{"#notes", "#notes", false, true},
      // Trailing spaces are dropped; an escaped one stays.
      IgnoreCase{"draft.md   ", "draft.md", false, true},
      IgnoreCase{"x\\ ", "x ", false, true},
      // An escape makes a wildcard literal.
      IgnoreCase{"\\*.txt", "*.txt", false, true},
      IgnoreCase{"\\*.txt", "a.txt", false, false},
  };
  for (const IgnoreCase& c : cases) {
    IgnoreRules rules = IgnoreRules::compile({c.pattern});
    EXPECT_EQ(rules.matches(c.path, c.is_dir), c.ignored)
        << "pattern '" << c.pattern << "' path '" << c.path << "' dir " << c.is_dir;
  }
}

TEST(IgnoreRules, InvalidPatternsAreDroppedAndTheRestStillApply) {
  IgnoreRules rules = IgnoreRules::compile({"[abc", "dangling\\", "", "   ", "*.log"});
  EXPECT_FALSE(rules.empty());
  EXPECT_TRUE(rules.matches("a/b.log", false));
  EXPECT_FALSE(rules.matches("[abc", false));
  EXPECT_FALSE(rules.matches("a", true));
  EXPECT_TRUE(IgnoreRules::compile({"[unclosed"}).empty());
}

}  // namespace
}  // namespace kendrivel::indexer
