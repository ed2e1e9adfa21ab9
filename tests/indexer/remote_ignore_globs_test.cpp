/*
 * Runs pattern lists through build_ignore_globs and checks the resulting set with
 * persistence::is_excluded_remote_path, which excludes a path once one of its components matches.
 */
#include "indexer/remote_ignore_globs.h"

#include <gtest/gtest.h>

namespace kendrivel::indexer {
namespace {

TEST(RemoteIgnoreGlobs, WholeNamesAndComponentsMatchWithoutRegardToCase) {
  struct Case {
    std::vector<std::string> patterns;
    std::string path;
    // Repeats the last component of path in each case, since the check takes both.
    std::string name;
    bool ignored;
  };
  const Case cases[] = {
      {{"*.tmp"}, "/Docs/Report.TMP", "Report.TMP", true},
      {{"*.tmp"}, "/cache.tmp/a.txt", "a.txt", true},
      {{"*.tmp"}, "/Docs/a.tmpx", "a.tmpx", false},
      {{"node_modules"}, "/app/node_modules/x/y.js", "y.js", true},
      {{"node_modules/*"}, "/app/node_modules/y.js", "y.js", false},  // "/" matches no component
      {{"*.{jpg,png}"}, "/p/a.PNG", "a.PNG", true},
      {{"*.{jpg,png}"}, "/p/a.gif", "a.gif", false},
      {{"[!a]*"}, "/b.txt", "b.txt", true},
      {{"[!a]*"}, "/a.txt", "a.txt", false},
      {{"back\\slash"}, "/back\\slash", "back\\slash", true},  // no escapes
      {{"[unclosed", "*.log"}, "/x.log", "x.log", true},
      {{"[unclosed"}, "/[unclosed", "[unclosed", false},
      {{"**"}, "/any/thing", "thing", true},
  };
  for (const Case& c : cases) {
    auto globs = build_ignore_globs(c.patterns);
    // Stops before the dereference below; even a list holding only "[unclosed" must give a
    // non-null set, one that excludes nothing.
    ASSERT_TRUE(globs);
    EXPECT_EQ(persistence::is_excluded_remote_path(c.path, c.name, *globs), c.ignored)
        << c.patterns.front() << " " << c.path;
  }
  // With no patterns the result is null rather than an empty set, so callers must test it before
  // dereferencing.
  EXPECT_EQ(build_ignore_globs({}), nullptr);
}

}  // namespace
}  // namespace kendrivel::indexer
