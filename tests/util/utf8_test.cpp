#include "util/utf8.h"

#include <gtest/gtest.h>

namespace kendrivel {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSequence) {
  EXPECT_EQ(lossy_utf8("plain"), "plain");
  EXPECT_EQ(lossy_utf8("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\xef\xbf\xbd"
            "b");
  // A truncated three-byte sequence is one replacement, then the next byte stands.
  EXPECT_EQ(lossy_utf8("\xe2\x82z"), "\xef\xbf\xbdz");
}

TEST(FindInvalidUtf8, GivesTheOffsetOfTheFirstBadByte) {
  EXPECT_EQ(find_invalid_utf8("ok\xE2\x82\xAC\xFF"), 5u);
  EXPECT_EQ(find_invalid_utf8("\xED\xA0\x80"), 0u);  // a surrogate
  EXPECT_EQ(find_invalid_utf8("caf\xC3\xA9"), std::nullopt);
}

}  // namespace
}  // namespace kendrivel
