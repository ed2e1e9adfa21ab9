#include "util/utf8.h"

#include <gtest/gtest.h>

namespace kendrivel {
namespace {

TEST(Utf8, LossyReplacesEachMaximalInvalidSequence) {
  EXPECT_EQ(lossy_utf8("plain"), "plain");
  EXPECT_EQ(lossy_utf8("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\xef\xbf\xbd"
            "b");
  // A truncated three-byte sequence is one replacement, then the next byte stands.
  EXPECT_EQ(lossy_utf8("\xe2\x82z"), "\xef\xbf\xbdz");
  // Surrogates and overlong forms are invalid.
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x98\x80"));
}

TEST(Utf8, LowerCaseIsUnicode) {
  EXPECT_EQ(to_lower_utf8("Report.PDF"), "report.pdf");
  EXPECT_EQ(to_lower_utf8("ÉTÉ ΣΑΣ"), "été σασ");
}

}  // namespace
}  // namespace kendrivel
