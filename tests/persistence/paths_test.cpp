/*
 * Pins down the text rules for catalogue paths: parents, names, extensions, matching and the range
 * that selects a subtree. Each test passes literal strings and needs neither files nor a database.
 * Two rules run through them: only '/' separates, so a backslash is part of a name, and letters
 * match with their case.
 */
#include "persistence/paths.h"

#include <gtest/gtest.h>

namespace kendrivel::persistence {
namespace {

TEST(CataloguePaths, ParentPath) {
  // The cut is made at the last slash as it stands, so "a/" gives "a" and not "/".
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c.txt", "a/b"},    {"a", "/"}, {"/a", "/"}, {"", "/"}, {"a/", "a"}, {"/x/y.jpg", "/x"},
      {"/data/a\\b", "/data"},
  };
  for (const auto& [path, parent] : cases) EXPECT_EQ(parent_path_of(path), parent) << path;
}

TEST(CataloguePaths, TrailingSlashesGoAndBackslashesStay) {
  EXPECT_EQ(normalize_separators("/home/me///"), "/home/me");
  EXPECT_EQ(normalize_separators("/"), "");
  EXPECT_EQ(normalize_separators("dir\\sub\\"), "dir\\sub\\");
  EXPECT_EQ(normalize_separators("plain"), "plain");
}

TEST(CataloguePaths, MatchesAtSlashBoundariesWithCase) {
  struct Case {
    PathMatchMode mode;
    const char* path;
    bool within;
  };
  // After the root there must be a slash or the end: "/database" begins with "/data" but goes on
  // with 'b'.
  const Case cases[] = {
      {PathMatchMode::kWithin, "/data", true},      {PathMatchMode::kWithin, "/data/x", true},
      {PathMatchMode::kWithin, "/database", false}, {PathMatchMode::kWithin, "/data2/x", false},
      {PathMatchMode::kWithin, "/DATA/x", false},   {PathMatchMode::kWithin, "/data\\x", false},
      {PathMatchMode::kExact, "/data", true},       {PathMatchMode::kExact, "/data/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_matches(c.mode, c.path, "/data"), c.within)
        << path_match_mode_name(c.mode) << " " << c.path;
  }
  EXPECT_TRUE(path_matches(PathMatchMode::kWithin, "/x", ""));  // the root "/" normalised
}

TEST(CataloguePaths, LexicalFormRemovesDotsAndRefusesRelativePaths) {
  // The ".." takes music away as text, whatever is on disk.
  EXPECT_EQ(lexically_absolute("/data/music/../secret/"), "/data/secret");
  EXPECT_EQ(lexically_absolute("//data/./x"), "/data/x");
  EXPECT_EQ(lexically_absolute("/"), "/");
  EXPECT_EQ(lexically_absolute("data/x"), std::nullopt);
  EXPECT_EQ(lexically_absolute(""), std::nullopt);
}

TEST(CataloguePaths, NamesAndExtensions) {
  EXPECT_EQ(final_component("/a/b/"), "b");
  EXPECT_EQ(final_component("top"), "top");
  EXPECT_EQ(final_component("/"), std::nullopt);
  EXPECT_EQ(final_component("/a/.."), std::nullopt);
  EXPECT_EQ(final_component("/a/b\\c"), "b\\c");

  // A leading dot starts no extension. Lower-casing reaches beyond ASCII, and a name that is not
  // valid UTF-8 has no extension even if it ends in .txt.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"notes.TXT", "txt"},          {".env", std::nullopt},
      {"archive.tar.GZ", "gz"},      {"trailing.", ""},
      {"README", std::nullopt},      {"Bild.ÄRGER", "ärger"},
      {"bad\xff.txt", std::nullopt},
  };
  for (const auto& [name, extension] : cases) EXPECT_EQ(extension_of(name), extension) << name;
}

TEST(CataloguePaths, DescendantRangeHoldsOnlyTheSubtree) {
  const DescendantRange range = descendant_range("/docs/a_b");
  // The end is exclusive and the order is by bytes: '-' < '/' < '2', so a_b-old sorts before the
  // subtree and a_b2 after it.
  auto below = [&](std::string_view path) { return path >= range.first && path < range.end; };
  EXPECT_TRUE(below("/docs/a_b/x.txt"));
  EXPECT_TRUE(below("/docs/a_b/deep/er/y"));
  EXPECT_FALSE(below("/docs/a_b"));
  EXPECT_FALSE(below("/docs/aXb/x.txt"));
  EXPECT_FALSE(below("/docs/a_b2/x.txt"));
  EXPECT_FALSE(below("/docs/a_b-old/x.txt"));
  EXPECT_FALSE(below("/docs/A_B/x.txt"));
  // Uses two consecutive parameters, so a caller must keep the next number free as well.
  EXPECT_EQ(descendant_condition("path", 3), "(path >= ?3 AND path < ?4)");
}

}  // namespace
}  // namespace kendrivel::persistence
