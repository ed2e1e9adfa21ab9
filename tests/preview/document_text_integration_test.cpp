// The plain text of word-processing documents: documents written by python-docx, hand-built
// packages for broken, hostile and unusual input, and the size guard in front of them.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "preview/document_text.h"
#include "preview/paragraph_text.h"
#include "preview/size_guard.h"
#include "support/office_documents.h"
#include "support/temp_dir.h"

namespace kendrivel::preview {
namespace {

namespace fs = std::filesystem;
using testing::make_office_document;

// Runs extract_docx_text on generated packages and checks the joined text, the truncation mark and
// the paragraph count. Paragraphs are joined by a blank line, and the limit counts bytes of that
// joined text, separators included. make writes a package into a folder that lives as long as one
// test, and the tests pass its path straight to the extractor. The size guard and the XML
// paragraph collector are tested without the fixture, on a file of a set length and on literal
// strings.
class DocumentTextTest : public ::testing::Test {
 protected:
  // The extra strings go on to the document maker as arguments; the external entity test uses them
  // to hand over the path of a file.
  std::string make(const std::string& fixture, const std::vector<std::string>& extra = {}) {
    const fs::path out = folder / (fixture + ".docx");
    make_office_document(fixture, out, extra);
    return out.string();
  }
  testing::TempDir folder;
};

TEST_F(DocumentTextTest, ReadsTheParagraphsThatARealWriterWrote) {
  const std::string path = make("docx-basic");
  auto preview = extract_docx_text(path, std::nullopt);
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(preview->content, "Hello\n\nTabbed\n\nFish & chips, caf\u00e9 \u20ac5");
  EXPECT_FALSE(preview->truncated);
  EXPECT_EQ(preview->total_paragraphs, 3u);
}

TEST_F(DocumentTextTest, CutsTheJoinedTextAtACharacterBoundary) {
  const std::string path = make("docx-basic");
  const std::string whole = "Hello\n\nTabbed\n\nFish & chips, caf\u00e9 \u20ac5";
  // find gives a byte offset. The e with an accent takes two bytes, so the euro sign starts at 35,
  // ends before 38, and the whole text is 39 bytes long.
  const size_t euro = whole.find("\u20ac");
  struct Case {
    uint64_t limit;
    std::string content;
    bool truncated;
  };
  // A limit of 6 ends inside the separator after "Hello" and keeps one newline. Limits of 36 and
  // 37 fall inside the euro sign and go back to 35, while 38 takes it in whole. A limit equal to
  // the length cuts nothing, so truncated stays false.
  const std::vector<Case> cases = {
      {0, "", true},
      {3, "Hel", true},
      {6, "Hello\n", true},
      {euro + 1, whole.substr(0, euro), true},  // inside the three bytes of the euro sign
      {euro + 2, whole.substr(0, euro), true},
      {euro + 3, whole.substr(0, euro + 3), true},
      {whole.size(), whole, false},
      {whole.size() + 100, whole, false},
  };
  for (const Case& c : cases) {
    auto preview = extract_docx_text(path, c.limit);
    ASSERT_TRUE(preview) << preview.error().message();
    EXPECT_EQ(preview->content, c.content) << "limit " << c.limit;
    EXPECT_EQ(preview->truncated, c.truncated) << "limit " << c.limit;
    // The count covers the whole document whatever the limit, even when a limit of 0 leaves no
    // content.
    EXPECT_EQ(preview->total_paragraphs, 3u);
  }
}

TEST_F(DocumentTextTest, DecodesReferencesAndSkipsWhatIsNotText) {
  auto preview = extract_docx_text(make("docx-entities"), std::nullopt);
  ASSERT_TRUE(preview) << preview.error().message();
  // The empty paragraph leaves no trace: one blank line stands before "after empty", not two.
  // Markup characters written as references come out as plain text.
  EXPECT_EQ(preview->content, "a & b \u00e9\u20ac <x>\n\nafter empty\n\nx");
}

TEST_F(DocumentTextTest, BrokenXmlKeepsWhatWasReadBeforeTheBreak) {
  auto preview = extract_docx_text(make("docx-broken"), std::nullopt);
  ASSERT_TRUE(preview) << preview.error().message();
  // The paragraph that was open at the break is kept and counted, unlike in the structured
  // reading, which keeps completed paragraphs only.
  EXPECT_EQ(preview->content, "One\n\nTwo\n\nThree and a half");
  EXPECT_EQ(preview->total_paragraphs, 3u);
}

TEST_F(DocumentTextTest, DeclaredEntitiesAreNeverExpanded) {
  auto laughs = extract_docx_text(make("docx-laughs"), std::nullopt);
  ASSERT_TRUE(laughs) << laughs.error().message();
  // libxml2 refuses the amplification: the reading ends there, with what came before it.
  EXPECT_EQ(laughs->content, "before");

  const fs::path secret = folder / "secret.txt";
  // The file exists and can be read, so the absence of its text from the result shows that the
  // entity was not loaded, not that there was nothing to load.
  std::ofstream(secret) << "TOP SECRET";
  auto external = extract_docx_text(make("docx-external", {secret.string()}), std::nullopt);
  ASSERT_TRUE(external) << external.error().message();
  EXPECT_EQ(external->content.find("SECRET"), std::string::npos) << external->content;
}

TEST_F(DocumentTextTest, APartThatInflatesToGigabytesStaysWithinBoundedMemory) {
  const std::string path = make("docx-bomb");
  // The packed file is small enough to pass the size guard, so the memory bound has to come from
  // the reading itself.
  ASSERT_LT(fs::file_size(path), kOfficePreviewLimit);
  auto preview = extract_docx_text(path, 1000);
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(preview->content.size(), 1000u);
  EXPECT_TRUE(preview->content.starts_with("lorem ipsum lorem"));
  EXPECT_TRUE(preview->truncated);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // A peak is measured, not the current use, so a large buffer that was already freed would still
  // show.
  EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "peak resident set in KiB";
}

TEST_F(DocumentTextTest, RefusesWhatIsNoReadableDocument) {
  const fs::path not_zip = folder / "plain.docx";
  std::ofstream(not_zip) << "just text";
  const fs::path truncated = folder / "truncated.docx";
  {
    const std::string whole = make("docx-basic");
    const std::string bytes = testing::read_file(whole);
    // A zip archive keeps its directory at the end, so the first half of the bytes has none and
    // cannot be opened as an archive.
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  struct Case {
    std::string path;
    std::string error_start;
  };
  // The message tells how far the reading came: no such path, no readable archive, no usable main
  // part, or content that cannot be read. A folder exists, so it fails as an unreadable document
  // and not as a missing file. The deflate64 package gets the same message as one that has no main
  // part.
  const std::vector<Case> cases = {
      {(folder / "missing.docx").string(), "File not found"},
      {not_zip.string(), "Cannot read document: "},
      {truncated.string(), "Cannot read document: "},
      {folder.path().string(), "Cannot read document: "},
      {make("zip-without-document"), "Not a valid docx file (missing word/document.xml)"},
      {make("docx-deflate64"), "Not a valid docx file (missing word/document.xml)"},
      {make("docx-utf16"), "Cannot read document content: "},
  };
  for (const Case& c : cases) {
    auto preview = extract_docx_text(c.path, std::nullopt);
    ASSERT_FALSE(preview) << c.path;
    EXPECT_TRUE(preview.error().message().starts_with(c.error_start))
        << c.path << ": " << preview.error().message();
  }
  // Deflate is not the only compression accepted: this package reads normally.
  auto packed = extract_docx_text(make("docx-bzip2"), std::nullopt);
  ASSERT_TRUE(packed) << packed.error().message();
  EXPECT_EQ(packed->content, "packed");
}

TEST(OfficeSizeGuard, RefusesFilesOverTheLimitWithReadableFigures) {
  testing::TempDir folder;
  const fs::path file = folder / "big.docx";
  // resize_file needs an existing file, so an empty one is created first.
  std::ofstream(file) << "";
  struct Case {
    uint64_t size;
    uint64_t limit;
    std::string label;
    std::string error;  // empty: passes
  };
  // Figures are in units of 1,048,576 bytes: 52,428,800 is exactly 50 and passes, since the limit
  // is inclusive. One byte more is refused although it still rounds to 50.0. Likewise 66,060,288
  // gives 63.0 and 11,010,048 gives 10.5.
  const std::vector<Case> cases = {
      {52'428'800, kOfficePreviewLimit, "Document", ""},
      {52'428'801, kOfficePreviewLimit, "Document",
       "Document is too large to preview (50.0 MB, limit 50 MB)"},
      {66'060'288, kOfficePreviewLimit, "Presentation",
       "Presentation is too large to preview (63.0 MB, limit 50 MB)"},
      {11'010'048, kFullSpreadsheetLimit, "Spreadsheet",
       "Spreadsheet is too large to preview (10.5 MB, limit 10 MB)"},
  };
  for (const Case& c : cases) {
    // Growing the file fills it with zero bytes, so the guard is seen to judge the length alone,
    // without needing a real document.
    fs::resize_file(file, c.size);
    auto size = guard_preview_size(file.string(), c.limit, c.label);
    if (c.error.empty()) {
      ASSERT_TRUE(size) << size.error().message();
      EXPECT_EQ(*size, c.size);
    } else {
      ASSERT_FALSE(size);
      EXPECT_EQ(size.error().message(), c.error);
    }
  }
  auto missing = guard_preview_size((folder / "none").string(), 1, "Document");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "File not found");
}

TEST(XmlParagraphs, FollowTheTextElementsOfAnyPrefix) {
  // The pieces " x " and "y" join to " x y" before the trim, which gives "x y". The paragraph of
  // blanks is dropped, and "z" is kept although the root element is never closed.
  EXPECT_EQ(collect_xml_paragraphs("<r><a:p><a:t> x </a:t><a:t>y</a:t></a:p><p><t>  </t></p>"
                                   "<p><t>z</t>"),
            (std::vector<std::string>{"x y", "z"}));
  EXPECT_TRUE(collect_xml_paragraphs("not xml at all").empty());
}

}  // namespace
}  // namespace kendrivel::preview
