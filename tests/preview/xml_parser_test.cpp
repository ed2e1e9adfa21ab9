/*
 * Checks the nesting limit of the XML parser from both sides: a document exactly at the limit is
 * read whole, and a deeper one fails with a data-loss error. Each test generates its document,
 * feeds it through a reader that hands out the text piece by piece, and then compares what the
 * recording handler saw. The handler's counters keep their values after a failed parse, which
 * shows how far the parser went before it refused.
 */
#include "preview/xml_parser.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace kendrivel::preview {
namespace {

// `depth` elements, one inside the other, with a word in the innermost.
std::string nested(int depth) {
  std::string text = "<?xml version=\"1.0\"?>\n";
  for (int i = 0; i < depth; ++i) text += "<w:p>";
  text += "deep";
  for (int i = 0; i < depth; ++i) text += "</w:p>";
  return text;
}

// Keeps the deepest nesting it was shown and the text.
class DepthRecorder : public XmlHandler {
 public:
  void start(const XmlTag& tag) override {
    if (!tag.empty) deepest = std::max(deepest, ++open);
  }
  void end(std::string_view, std::string_view) override { --open; }
  void text(std::string_view piece) override { text_seen += piece; }

  int open = 0;
  int deepest = 0;
  std::string text_seen;
};

Status parse_text(const std::string& text, XmlHandler& handler) {
  std::string_view rest = text;
  // The reader holds the rest of the text by reference, so each call continues where the last one
  // stopped; once the text is used up it returns 0.
  return parse_xml(
      [&rest](char* out, size_t capacity) -> Result<size_t> {
        const size_t n = std::min(rest.size(), capacity);
        std::copy_n(rest.data(), n, out);
        rest.remove_prefix(n);
        return n;
      },
      handler);
}

TEST(XmlNesting, TheDeepestAcceptedNestingIsReadWhole) {
  DepthRecorder recorder;
  ASSERT_TRUE(parse_text(nested(kMaxXmlDepth), recorder));
  EXPECT_EQ(recorder.deepest, kMaxXmlDepth);
  EXPECT_EQ(recorder.text_seen, "deep");
  EXPECT_EQ(recorder.open, 0);
}

TEST(XmlNesting, DeeperDocumentsAreRefusedBeforeTheHandlerSeesTheDepth) {
  for (const int depth : {kMaxXmlDepth + 1, 100'000}) {
    SCOPED_TRACE(depth);
    DepthRecorder recorder;
    const Status parsed = parse_text(nested(depth), recorder);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code(), ErrorCode::kDataLoss);
    EXPECT_EQ(parsed.error().message(), "line 2: elements nested deeper than 256 levels");
    // The start tag one past the limit is refused before it is reported, so the handler stays at
    // the limit and never gets the innermost word.
    EXPECT_EQ(recorder.deepest, kMaxXmlDepth);
    EXPECT_EQ(recorder.text_seen, "");
  }
}

}  // namespace
}  // namespace kendrivel::preview
