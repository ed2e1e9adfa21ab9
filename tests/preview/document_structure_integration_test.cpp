// The structured text of word-processing documents: headings, lists and run formatting of
// documents written by python-docx, hand-built packages for the list rules, the byte budget and
// broken or hostile input.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "preview/document_structure.h"
#include "support/rich_documents.h"
#include "support/temp_dir.h"

namespace kendrivel::preview {
namespace {

namespace fs = std::filesystem;

// Runs extract_docx_structure on generated packages and checks paragraphs, their styles, the runs'
// flags and the truncation mark. make writes a package into the folder, read extracts it and turns
// the result into Json, and outline flattens that Json into one line per paragraph, so that a
// whole document is compared in one expectation. The budget and refusal tests call the extractor
// directly, because they need its struct or its error. googletest builds the fixture anew for each
// test, so no files pass from one test to the next. The mapping from style names to levels is
// tested by itself, without a document.
class DocumentStructureTest : public ::testing::Test {
 protected:
  // The path follows from the fixture name alone, so making the same fixture twice in one test
  // writes to the same path.
  std::string make(const std::string& fixture) {
    const fs::path out = folder / (fixture + ".docx");
    testing::make_rich_document(fixture, out);
    return out.string();
  }
  // ASSERT macros need a function that returns void, so a failed extraction is recorded with
  // EXPECT and a null Json goes back to the caller.
  Json read(const std::string& fixture, std::optional<uint64_t> budget = std::nullopt) {
    auto preview = extract_docx_structure(make(fixture), budget);
    EXPECT_TRUE(preview) << preview.error().message();
    return preview ? Json(*preview) : Json();
  }
  // Each paragraph as "style: text|text" with the runs' flags, for compact expectations.
  static std::vector<std::string> outline(const Json& preview) {
    std::vector<std::string> lines;
    for (const Json& paragraph : preview["paragraphs"]) {
      const Json& style = paragraph["style"];
      std::string line = style["type"].get<std::string>();
      // The style's keys depend on its type: a body has neither key, a heading has only a level
      // and a list item has both. Each is therefore looked up with contains before it is read,
      // while the three formatting flags below are read unconditionally and must be in every run.
      if (style.contains("ordered")) line += style["ordered"].get<bool>() ? " ordered" : " bullet";
      if (style.contains("level")) line += " " + std::to_string(style["level"].get<int>());
      line += ":";
      for (const Json& run : paragraph["runs"]) {
        const Json& f = run["formatting"];
        // The brackets keep the run boundaries and the blanks visible: an underlined run of two
        // spaces becomes "[  ]u", and two adjacent plain runs stay distinct from one longer run.
        line += " [" + run["text"].get<std::string>() + "]";
        if (f["bold"].get<bool>()) line += "b";
        if (f["italic"].get<bool>()) line += "i";
        if (f["underline"].get<bool>()) line += "u";
      }
      lines.push_back(line);
    }
    return lines;
  }
  testing::TempDir folder;
};

TEST_F(DocumentStructureTest, ReadsHeadingsListsAndRunsThatARealWriterWrote) {
  const Json preview = read("docx-styled");
  // The sixth paragraph shows that a list style's name is not enough: it is expected as body text,
  // while the two real list items carry a kind and a level.
  EXPECT_EQ(outline(preview), (std::vector<std::string>{
                                  "heading 1: [Report]",
                                  "heading 1: [Scope]",
                                  "body: [Plain ] [bold]b [ ] [italic]i [ and ] [under]u [ off]",
                                  "listItem bullet 0: [first point]",
                                  "listItem ordered 1: [step one]",
                                  "body: [List Number style only]",
                                  "heading 3: [Details]",
                              }));
  EXPECT_EQ(preview["totalParagraphs"], 7);
  EXPECT_EQ(preview["truncated"], false);
  // The reply's shape, keys in order.
  EXPECT_EQ(preview["paragraphs"][3].dump(),
            R"({"runs":[{"text":"first point","formatting":{"bold":false,"italic":false,)"
            R"("underline":false}}],"style":{"type":"listItem","ordered":false,"level":0}})");
  EXPECT_EQ(preview["paragraphs"][0]["style"].dump(), R"({"type":"heading","level":1})");
  EXPECT_EQ(preview["paragraphs"][2]["style"].dump(), R"({"type":"body"})");
}

TEST_F(DocumentStructureTest, JudgesListsByTheirNumberingDefinitions) {
  // Each paragraph's text names its case. An unrecorded abstract definition counts as ordered, an
  // unknown instance as a bullet, and a zero id is no list at all. A heading takes precedence over
  // numbering. Outline levels count from 0, so 0 gives heading 1, while 7 would give 8 and is held
  // at 6. Bold set on the paragraph mark does not reach the run, hence no "b" after "mark bold".
  EXPECT_EQ(outline(read("docx-lists")), (std::vector<std::string>{
                                             "listItem bullet 0: [bullet]",
                                             "listItem ordered 2: [decimal]",
                                             "listItem bullet 0: [mixed]",
                                             "listItem ordered 0: [unrecorded abstract]",
                                             "listItem bullet 0: [unknown instance]",
                                             "body: [zero id]",
                                             "heading 2: [heading wins]",
                                             "heading 1: [outline 0]",
                                             "heading 6: [outline 7]",
                                             "body: [mark bold]",
                                             "body: [a] [  ]u [b]",
                                         }));
  // With no numbering definitions to consult, the item still counts as a list item and falls back
  // to a bullet at level 0.
  EXPECT_EQ(outline(read("docx-lists-without-numbering")),
            (std::vector<std::string>{"listItem bullet 0: [x]"}));
}

TEST_F(DocumentStructureTest, KeepsWholeParagraphsWithinTheBudget) {
  const std::string path = make("docx-budget");  // paragraphs of 6, 5 and 1 bytes
  struct Case {
    uint64_t budget;
    size_t kept;
    bool truncated;
  };
  // The budget is inclusive and reading stops at the first paragraph that does not fit. With 10,
  // the first takes 6 and the second would make 11, so one is kept; the last, of 1 byte, would
  // still fit but is not taken out of turn. With 11 two fit, and with 12 all three do, so nothing
  // is truncated.
  for (const Case& c : {Case{10, 1, true}, Case{11, 2, true}, Case{12, 3, false}, Case{5, 0, true},
                        Case{0, 0, true}}) {
    auto preview = extract_docx_structure(path, c.budget);
    ASSERT_TRUE(preview) << preview.error().message();
    EXPECT_EQ(preview->paragraphs.size(), c.kept) << "budget " << c.budget;
    EXPECT_EQ(preview->truncated, c.truncated) << "budget " << c.budget;
  }
}

TEST_F(DocumentStructureTest, NestedAndBrokenXmlKeepWhatWasCompleted) {
  EXPECT_EQ(outline(read("docx-text-box")),
            (std::vector<std::string>{"body: [inner one]", "body: [inner two]", "body: [after]"}));
  const Json broken = read("docx-structure-broken");
  EXPECT_EQ(outline(broken), (std::vector<std::string>{"body: [kept]"}));
  // The truncated flag speaks of the budget only; XML that breaks off early does not set it.
  EXPECT_EQ(broken["truncated"], false);
  // Declared entities are never expanded: the parser ends at the amplification.
  EXPECT_EQ(outline(read("docx-structure-laughs")), (std::vector<std::string>{"body: [before]"}));
}

TEST_F(DocumentStructureTest, AParagraphThatInflatesToGigabytesStaysWithinBoundedMemory) {
  // The small paragraph fits the 1000 bytes. The huge one is dropped whole rather than cut, and
  // that sets truncated.
  const Json preview = read("docx-structure-bomb", 1000);
  EXPECT_EQ(outline(preview), (std::vector<std::string>{"body: [small]"}));
  EXPECT_EQ(preview["truncated"], true);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, so the bound is 200 MiB. It is the peak of the whole process so
  // far, and tests that ran earlier in it count too.
  EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "peak resident set in KiB";
}

TEST(HeadingLevelFromStyle, NamesHeadingsOneToSix) {
  // Numbers outside one to six are pulled into the range, so 10 gives 6 and 0 gives 1, but 256,
  // which no uint8_t holds, gives no level. A plus sign is accepted and a minus sign is not. The
  // name must begin with the heading word, which rules out "TOCHeading".
  const std::vector<std::pair<std::string, std::optional<uint8_t>>> cases = {
      {"Heading1", 1},
      {"heading 1", 1},
      {"Heading10", 6},
      {"Heading0", 1},
      {"Title", 1},
      {"SUBTITLE", 2},
      {"Heading 3", 3},
      {"Heading", std::nullopt},
      {"TOCHeading", std::nullopt},
      {"ListParagraph", std::nullopt},
      {"Heading256", std::nullopt},
      {"Heading+2", 2},
      {"Heading-2", std::nullopt},
  };
  for (const auto& [style, level] : cases) {
    EXPECT_EQ(heading_level_from_style(style), level) << style;
  }
}

TEST_F(DocumentStructureTest, RefusesWhatIsNoReadableDocument) {
  const fs::path not_zip = folder / "plain.docx";
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // extractor opens the file.
  std::ofstream(not_zip) << "just text";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(folder / "missing.docx").string(), "File not found"},
      {not_zip.string(), "Cannot read document: "},
  };
  for (const auto& [path, error] : cases) {
    auto preview = extract_docx_structure(path, std::nullopt);
    ASSERT_FALSE(preview) << path;
    EXPECT_TRUE(preview.error().message().starts_with(error)) << preview.error().message();
  }
  const fs::path empty = folder / "empty.zip";
  {
    // A package without the main part.
    const fs::path stray = folder / "stray.txt";
    std::ofstream(stray) << "x";
    // The -j option stores the file without its directories, so the archive is valid and holds
    // just stray.txt. The exit status is asserted because without an archive the expectation below
    // would meet a different error.
    testing::ChildProcess zip({"/usr/bin/zip", "-qj", empty.string(), stray.string()});
    ASSERT_EQ(zip.wait(std::chrono::seconds(30)), 0);
  }
  auto missing_part = extract_docx_structure(empty.string(), std::nullopt);
  ASSERT_FALSE(missing_part);
  EXPECT_EQ(missing_part.error().message(), "Not a valid docx file (missing word/document.xml)");
}

}  // namespace
}  // namespace kendrivel::preview
