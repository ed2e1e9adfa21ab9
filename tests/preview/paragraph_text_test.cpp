// A paragraph's trimmed text read in pieces: the lengths and the held prefix must not depend on
// where the pieces break or on how much of the text is held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preview/paragraph_text.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::preview {
namespace {

struct Expected {
  std::string trimmed;
  std::string kept;
};

// Trims the whole text at once and holds the longest prefix of whole characters within `keep`.
Expected trimmed_at_once(const std::string& text, size_t keep) {
  std::vector<std::pair<size_t, bool>> chars;  // end of each character, and whether it is space
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_char(text, i);
    i += c.length;
    chars.emplace_back(i, c.valid && is_white_space(c.code_point));
  }
  size_t begin = 0, end = 0;
  bool started = false;
  for (size_t k = 0; k < chars.size(); ++k) {
    if (chars[k].second) continue;
    if (!started) begin = k == 0 ? 0 : chars[k - 1].first;
    started = true;
    end = chars[k].first;
  }
  Expected expected;
  expected.trimmed = started ? text.substr(begin, end - begin) : "";
  size_t held = 0;
  for (const auto& [char_end, space] : chars) {
    if (char_end <= begin) continue;
    if (char_end - begin > keep || char_end > end) break;
    held = char_end - begin;
  }
  expected.kept = expected.trimmed.substr(0, held);
  return expected;
}

TEST(TrimmedText, PiecesAndLimitsGiveTheSameTextAsOneTrim) {
  const std::string long_run(5000, 'x');
  const std::vector<std::vector<std::string>> texts = {
      {"  plain text  "},
      {"\t\n", "  lead", "ing and trail", "ing   ", " \r\n"},
      {"\xC2\xA0", "wide\xE3\x80\x80space", "\xE3\x80\x80"},  // no-break and ideographic spaces
      {long_run, "   ", long_run, " \xE2\x80\x83"},
      {"caf\xC3", "\xA9 au lait  "},                          // a character split between pieces
      {"bad \xFF bytes \xE2\x82", " end\xC2"},                 // invalid and cut sequences
      {"   ", "\xE2\x80\xA8", " "},                           // nothing but space
      {"ab", long_run + "  y", "\xE6\x97\xA5\xE6\x9C\xAC  "},
  };
  for (const auto& pieces : texts) {
    std::string whole;
    for (const std::string& piece : pieces) whole += piece;
    for (size_t keep : {size_t{0}, size_t{1}, size_t{3}, size_t{4000}, SIZE_MAX}) {
      TrimmedText text;
      text.clear(keep);
      for (const std::string& piece : pieces) text.append(piece);
      const Expected expected = trimmed_at_once(whole, keep);
      SCOPED_TRACE(::testing::Message() << "text of " << whole.size() << " bytes, keep " << keep);
      EXPECT_EQ(text.length(), expected.trimmed.size());
      EXPECT_EQ(text.kept(), expected.kept);
      EXPECT_EQ(text.empty(), expected.trimmed.empty());
    }
  }
}

}  // namespace
}  // namespace kendrivel::preview
