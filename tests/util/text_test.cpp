/*
 * Covers the UTF-8 helpers for validity, lower case, length and trimming, including how they treat
 * malformed bytes.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace kendrivel {
namespace {

TEST(Utf8Text, ValidityRejectsMalformedSequences) {
  for (const char* good : {"", "plain", "Übersicht", "日本語", "\xF0\x9F\x93\x81"}) {
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  }
  // Besides stray and cut-off bytes these include an overlong slash, the surrogate U+D800 and
  // U+110000, just past the last code point.
  for (const char* bad :
       {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

TEST(Utf8Text, LowerCasingAndCharacterCounts) {
  EXPECT_EQ(unicode_lower("TXT"), "txt");
  EXPECT_EQ(unicode_lower("ÄRGER"), "ärger");
  EXPECT_EQ(unicode_lower("ΣΟΦΙΑ"), "σοφια");
  // Malformed text comes back whole and unchanged; even its valid capitals stay.
  EXPECT_EQ(unicode_lower("bad\xFFNAME"), "bad\xFFNAME");
  // Counts code points, not bytes: 9 + 1 + 9, with Ü as one.
  EXPECT_EQ(utf8_length("Dokumente/Übersicht"), 19u);
  EXPECT_EQ(utf8_length("日本"), 2u);
}

TEST(Utf8Text, TrimsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode_space(" \t\u00a0\u2003a b\u3000\n\u2029"), "a b");
  EXPECT_EQ(trim_unicode_space("\u200bx"), "\u200bx");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode_space(" \xFF "), "\xFF");
  EXPECT_EQ(trim_unicode_space(" \u0085 "), "");
}

}  // namespace
}  // namespace kendrivel
