// The text of presentations: a deck that LibreOffice wrote, hand-built packages for placeholder
// roles, part names, notes and limits, and broken or hostile slides.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "preview/presentation_text.h"
#include "support/rich_documents.h"
#include "support/temp_dir.h"

namespace kendrivel::preview {
namespace {

namespace fs = std::filesystem;

// Runs extract_pptx_slides on generated decks and checks the slides' titles, subtitles, body lines
// and notes, along with the total and the truncation mark. Where the full shape matters the result
// is compared as Json; elsewhere single fields are read. The optional limit counts slides, not
// bytes, and the total still covers the slides it leaves out. make writes each deck into a folder
// of the running test. The check for prompt texts needs no deck and stands alone.
class PresentationTextTest : public ::testing::Test {
 protected:
  // The extra strings are arguments for the deck maker; the limit test passes the number of slides
  // this way.
  std::string make(const std::string& fixture, const std::vector<std::string>& extra = {}) {
    const fs::path out = folder / (fixture + ".pptx");
    testing::make_rich_document(fixture, out, extra);
    return out.string();
  }
  testing::TempDir folder;
};

TEST_F(PresentationTextTest, ReadsTheSlidesAndNotesThatLibreOfficeWrote) {
  auto preview = extract_pptx_slides(make("pptx-written"), std::nullopt);
  ASSERT_TRUE(preview) << preview.error().message();
  // LibreOffice writes free text frames as text boxes: their text is body text.
  EXPECT_EQ(Json(*preview), Json::parse(R"({"slides":[
      {"slideNumber":1,"title":null,"subtitle":null,
       "body":[{"text":"Quarterly review","level":0}],"notes":null},
      {"slideNumber":2,"title":null,"subtitle":null,
       "body":[{"text":"Plan","level":0},{"text":"Grow","level":0},{"text":"Hire two","level":1}],
       "notes":"Budget first"},
      {"slideNumber":3,"title":null,"subtitle":null,
       "body":[{"text":"Fish & chips café","level":0}],"notes":null}],
      "totalSlides":3,"truncated":false})"));
}

TEST_F(PresentationTextTest, SortsPartsByNumberAndGivesEachShapeItsRole) {
  auto preview = extract_pptx_slides(make("pptx-shapes"), std::nullopt);
  ASSERT_TRUE(preview) << preview.error().message();
  std::vector<uint64_t> numbers;
  for (const SlidePreview& slide : preview->slides) numbers.push_back(slide.slide_number);
  // Sorting the part names as text would put 10 before 2; the order expected here is numeric. The
  // gap after 3 is no error, and the total is 4 because it counts the slides present.
  EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 2, 3, 10}));
  EXPECT_EQ(preview->total_slides, 4u);

  const Json first = Json(preview->slides[0]);
  // In a raw string the \n reaches the Json parser as an escape, so the subtitle is two lines
  // joined by a newline.
  EXPECT_EQ(first, Json::parse(R"({"slideNumber":1,"title":"Real title","subtitle":"Sub\nline",
      "body":[{"text":"content","level":2},{"text":"indexed","level":0},{"text":"ab","level":0},
              {"text":"&é","level":0}],
      "notes":null})"));
  // The index is a position and not a slide number: slides[2] is slide 3 and slides[3] is slide
  // 10.
  EXPECT_EQ(preview->slides[2].notes, "Budget first\n3");  // the slide-number field counts
  EXPECT_EQ(preview->slides[1].notes, "broken");      // malformed notes XML keeps what was read
  // Unreadable notes cost only the notes; the slide stays in the reply.
  EXPECT_EQ(preview->slides[3].notes, std::nullopt);  // notes that are not UTF-8
}

TEST_F(PresentationTextTest, CutsTheDeckAtTheSlideLimit) {
  const std::string deck = make("pptx-count", {"51"});
  struct Case {
    std::optional<uint64_t> limit;
    size_t slides;
    bool truncated;
  };
  // Without a limit 50 slides are kept, one fewer than the deck has, so the reply is truncated. A
  // limit of 0 is a real limit and keeps none. At 51 the limit equals the deck and nothing is cut.
  for (const Case& c : {Case{std::nullopt, 50, true}, Case{0, 0, true}, Case{51, 51, false},
                        Case{1000, 51, false}}) {
    auto preview = extract_pptx_slides(deck, c.limit);
    ASSERT_TRUE(preview) << preview.error().message();
    EXPECT_EQ(preview->slides.size(), c.slides);
    EXPECT_EQ(preview->total_slides, 51u);
    EXPECT_EQ(preview->truncated, c.truncated);
  }
}

TEST_F(PresentationTextTest, BrokenAndHostileSlides) {
  auto broken = extract_pptx_slides(make("pptx-broken-slide"), std::nullopt);
  ASSERT_TRUE(broken) << broken.error().message();
  // The sizes are asserted before indexing, because reading element 0 of an empty vector is
  // undefined.
  ASSERT_EQ(broken->slides.size(), 1u);
  ASSERT_EQ(broken->slides[0].body.size(), 1u);
  EXPECT_EQ(broken->slides[0].body[0].text, "kept");

  auto laughs = extract_pptx_slides(make("pptx-laughs"), std::nullopt);
  ASSERT_TRUE(laughs) << laughs.error().message();
  ASSERT_EQ(laughs->slides.size(), 1u);
  ASSERT_EQ(laughs->slides[0].body.size(), 1u);
  EXPECT_EQ(laughs->slides[0].body[0].text, "before");

  // An unreadable slide fails the whole reply; one beyond the limit is only counted.
  const std::string deflate64 = make("pptx-deflate64-slide");
  auto unsupported = extract_pptx_slides(deflate64, std::nullopt);
  ASSERT_FALSE(unsupported);
  // The number in the message names the slide that failed; what was read from slide 1 is not
  // returned.
  EXPECT_TRUE(unsupported.error().message().starts_with("Cannot read slide 2: "))
      << unsupported.error().message();
  auto within_limit = extract_pptx_slides(deflate64, 1);
  ASSERT_TRUE(within_limit) << within_limit.error().message();
  EXPECT_EQ(within_limit->total_slides, 2u);
}

TEST_F(PresentationTextTest, ASlideThatInflatesToGigabytesIsRefusedWithinBoundedMemory) {
  const std::string path = make("pptx-bomb");
  auto preview = extract_pptx_slides(path, std::nullopt);
  ASSERT_FALSE(preview);
  // A document's text is cut at its byte limit and still succeeds, but here the caller's limit
  // counts slides, so too much text within one slide is an error for the whole deck.
  EXPECT_EQ(preview.error().message(),
            "Cannot read slide 1 content: the presentation's text is over the 16 MiB preview "
            "limit");
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // The peak covers the failed call too, so it shows that the slide was not inflated in full
  // before being refused.
  EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "peak resident set in KiB";
}

TEST_F(PresentationTextTest, RefusesWhatIsNoPresentation) {
  auto missing = extract_pptx_slides((folder / "none.pptx").string(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "File not found");
  const fs::path text = folder / "notes.pptx";
  std::ofstream(text) << "plain";
  auto not_zip = extract_pptx_slides(text.string(), std::nullopt);
  ASSERT_FALSE(not_zip);
  // Only the start is compared, since the cause follows the colon.
  EXPECT_TRUE(not_zip.error().message().starts_with("Cannot read presentation: "));
}

TEST(PlaceholderPrompt, MatchesThePromptsInAnyLetterCase) {
  EXPECT_TRUE(is_placeholder_prompt("Click to add notes"));
  EXPECT_TRUE(is_placeholder_prompt("please CLICK TO ADD TEXT here"));
  // The prompt may stand anywhere in the text, but its words must follow one another: the "a"
  // before "title" breaks the phrase.
  EXPECT_FALSE(is_placeholder_prompt("Click to add a title"));
}

}  // namespace
}  // namespace kendrivel::preview
