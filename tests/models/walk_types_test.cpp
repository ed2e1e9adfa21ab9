#include "models/walk_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kendrivel::indexer {
namespace {

// A folder's path is the root's, whichever way the root ends, and the names down to it.
TEST(WalkFolders, APathIsTheRootsAndTheNamesDownToTheFolder) {
  struct Case {
    std::string root;
    std::vector<std::string> paths;  // of "a", "a/b", "a/b/c", "d", in that order
  };
  const Case cases[] = {
      {"/data", {"/data/a", "/data/a/b", "/data/a/b/c", "/data/d"}},
      {"/data/", {"/data/a", "/data/a/b", "/data/a/b/c", "/data/d"}},
      {"/", {"/a", "/a/b", "/a/b/c", "/d"}},
  };
  for (const Case& c : cases) {
    WalkFolders folders(c.root);
    const auto a = folders.add(WalkFolders::kRoot, "a");
    ASSERT_TRUE(a);
    const auto b = folders.add(*a, "b");
    ASSERT_TRUE(b);
    ASSERT_TRUE(folders.add(*b, "c"));
    ASSERT_TRUE(folders.add(WalkFolders::kRoot, "d"));
    ASSERT_EQ(folders.size(), c.paths.size());
    for (uint32_t folder = 0; folder < folders.size(); ++folder) {
      EXPECT_EQ(folders.path(folder), c.paths[folder]) << c.root;
    }
  }
}

}  // namespace
}  // namespace kendrivel::indexer
