// The rules that decide what the update check offers: the order of semantic versions, their
// major numbers, and the manifest's download for this platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/release_manifest.h"
#include "updater/version.h"
#include "util/event_sink.h"

namespace kendrivel::updater {
namespace {

// Feeds literal version strings and JSON manifests straight to the parsing and comparing functions
// and checks what they return, with no fixture, server or state shared between the tests. The two
// parsers hand back a result that tests false when the input is refused. The major-number
// functions take raw text instead, so they have to give an answer even for text that is no
// version.
TEST(VersionTest, OrdersAsSemanticVersioningSays) {
  // Each version is lower than the next.
  const std::vector<std::string> ascending{
      "0.9.9",      "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2",  "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",      "1.0.0+build.1", "1.0.0+build.2", "1.8.2",
      "1.8.3-rc.1", "1.8.3",         "1.10.0",        "2.0.0-beta.1",
      "2.0.0",      "10.0.0"};
  // Neighbours alone are compared, so a new entry must go in at its sorted place. Numeric
  // identifiers compare as numbers: beta.2 comes before beta.11, though as text "11" would sort
  // first. Build metadata, which Semantic Versioning leaves out of precedence, breaks ties here.
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto lower = parse_version(ascending[i]);
    auto higher = parse_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(compare_versions(*lower, *higher) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_versions(*higher, *lower) > 0) << ascending[i + 1] << " > " << ascending[i];
    EXPECT_TRUE(compare_versions(*lower, *lower) == 0) << ascending[i];
  }
}

TEST(VersionTest, RefusesWhatIsNotASemanticVersion) {
  for (const char* text :
       {"", "1", "1.8", "1.8.2.1", "01.8.2", "1.08.2", "v1.8.2", "1.8.2-", "1.8.2-01",
        "1.8.2-rc..1", "1.8.2+", "1.8.2-r$c", " 1.8.2", "1.8.-2", "99999999999999999999.0.0"}) {
    // The list covers missing and surplus parts, leading zeros, empty identifiers, stray
    // characters, and a major number of twenty nines, which does not fit in 64 bits.
    EXPECT_FALSE(parse_version(text)) << text;
  }
  auto parsed = parse_version("2.0.0-beta.1+exp.sha.5114f85");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->text(), "2.0.0-beta.1+exp.sha.5114f85");
}

TEST(VersionTest, MajorUpdateComparesMajorNumbersOnly) {
  struct Case {
    const char* running;
    const char* offered;
    bool major;
  };
  // The last two rows fit an unreadable version counting as major 0: going from 1 to 0 is no major
  // update, going from 0 to 1 is one.
  for (const Case& c : std::vector<Case>{{"1.8.2", "1.9.0", false},
                                         {"1.8.2", "2.0.0", true},
                                         {"1.8.2", "2.0.0-beta.1", true},
                                         {"1.8.2", "1.8.3-rc.1", false},
                                         {"1.8.2", "not a version", false},
                                         {"nonsense", "1.0.0", true}}) {
    EXPECT_EQ(is_major_update(c.running, c.offered), c.major) << c.running << " → " << c.offered;
  }
  // 4294967297 is 2^32 + 1, so 1 is what remains.
  EXPECT_EQ(major_number("4294967297.0.0"), 1u);  // the low 32 bits
  EXPECT_EQ(major_number("x"), 0u);
}

TEST(ReleaseManifestTest, TakesTheTopLevelDownloadOrThisPlatformsFirstEntry) {
  // The order is the preference: the "-tar" entry is tried before the plain one.
  const std::vector<std::string> keys{"linux-x86_64-tar", "linux-x86_64"};
  Json entry = {{"url", "https://r/linux.tar.gz"}, {"signature", "sig"}};

  auto top = parse_release_manifest(
      Json{{"version", "1.9.0"}, {"url", "https://r/a.tar.gz"}, {"signature", "s"}}.dump(), keys);
  ASSERT_TRUE(top) << top.error().message();
  EXPECT_EQ(top->url, "https://r/a.tar.gz");
  EXPECT_FALSE(top->notes);
  EXPECT_FALSE(top->pub_date);

  // The preferred entry has no signature, so it is passed over for the next key instead of making
  // the manifest unreadable.
  auto platforms = parse_release_manifest(
      Json{{"version", "1.9.0"},
           {"platforms",
            {{"windows-x86_64", {{"url", "https://r/w"}, {"signature", "w"}}},
             {"linux-x86_64-tar", {{"url", "https://r/incomplete"}}},
             {"linux-x86_64", entry}}}}
          .dump(),
      keys);
  ASSERT_TRUE(platforms) << platforms.error().message();
  EXPECT_EQ(platforms->url, "https://r/linux.tar.gz");
  EXPECT_EQ(platforms->signature, "sig");

  // In turn: no version, a version that is a number, no signature, notes of the wrong type
  // although notes are optional, and platforms without either key.
  for (const Json& unreadable :
       {Json{{"url", "u"}, {"signature", "s"}},
        Json{{"version", 190}, {"url", "u"}, {"signature", "s"}},
        Json{{"version", "1.9.0"}, {"url", "u"}},
        Json{{"version", "1.9.0"}, {"notes", 3}, {"url", "u"}, {"signature", "s"}},
        Json{{"version", "1.9.0"}, {"platforms", {{"darwin-aarch64", entry}}}}}) {
    EXPECT_FALSE(parse_release_manifest(unreadable.dump(), keys)) << unreadable;
  }
}

}  // namespace
}  // namespace kendrivel::updater
