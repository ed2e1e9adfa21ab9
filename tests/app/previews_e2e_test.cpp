// The preview commands through the end-to-end bridge of the real executable, on documents made
// by real writers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/bridge_app.h"
#include "support/office_documents.h"
#include "support/process.h"
#include "support/rich_documents.h"
#include "support/spreadsheets.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;

// Starts the real executable in a temporary home for each fixture test, has sample documents
// written into a second folder and compares the JSON answers of the preview commands with expected
// values. result_of gives the bare result of a command that succeeds, while invoke gives the whole
// answer, with ok and error, and so serves the failing cases. The application is already running
// when a fixture test's body begins; the test on the folder of an earlier version needs files in
// place before the start, so it does without the fixture.
class PreviewsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { app.emplace(KENDRIVEL_EXECUTABLE, home.path()); }
  void TearDown() override {
    // TearDown runs even when SetUp failed, and then there may be no application to stop.
    if (app) {
      EXPECT_EQ(app->stop(), 0);
    }
  }
  testing::TempDir home;
  testing::TempDir files;
  // Started in SetUp, hence the optional. Declared last, it is destroyed first, while its home
  // folder still exists.
  std::optional<testing::BridgeApp> app;
};

TEST_F(PreviewsEndToEnd, DocumentAndTextFilePreviews) {
  const fs::path document = files / "letter.docx";
  testing::make_office_document("docx-basic", document);
  // Hello and two line breaks are 7 bytes, which uses up maxBytes exactly; totalParagraphs still
  // counts all 3.
  EXPECT_EQ(app->result_of("extract_document_text", {{"path", document.string()}, {"maxBytes", 7}}),
            Json::parse(R"({"content":"Hello\n\n","truncated":true,"totalParagraphs":3})"));
  EXPECT_EQ(app->invoke("extract_document_text", {{"path", (files / "none.docx").string()}}),
            Json::parse(R"({"ok":false,"error":"File not found"})"));

  const fs::path text = files / "notes.txt";
  // The temporary stream closes at the end of the statement, so the command finds the whole text:
  // 10 + 1 + 6 = 17 bytes, the totalSize of both answers.
  std::ofstream(text) << "first line\nsecond";
  EXPECT_EQ(app->result_of("read_text_file_preview", {{"path", text.string()}, {"maxBytes", 5}}),
            Json::parse(R"({"content":"first","truncated":true,"totalSize":17})"));
  EXPECT_EQ(
      app->result_of("read_text_file_preview", {{"path", text.string()}, {"maxBytes", nullptr}}),
      Json::parse(R"({"content":"first line\nsecond","truncated":false,"totalSize":17})"));
}

TEST_F(PreviewsEndToEnd, StructuredDocumentAndPresentationPreviews) {
  const fs::path document = files / "report.docx";
  testing::make_rich_document("docx-budget", document);
  // The limit need not be filled: six letters come back under a limit of 10, and truncated is
  // still true.
  EXPECT_EQ(app->result_of("extract_enriched_document_text",
                           {{"path", document.string()}, {"maxBytes", 10}}),
            Json::parse(R"({"paragraphs":[{"runs":[{"text":"aaaaaa","formatting":
                {"bold":false,"italic":false,"underline":false}}],"style":{"type":"body"}}],
                "totalParagraphs":1,"truncated":true})"));

  const fs::path deck = files / "deck.pptx";
  testing::make_rich_document("pptx-count", deck, {"3"});
  EXPECT_EQ(app->result_of("extract_presentation_text", {{"path", deck.string()}, {"maxSlides", 1}}),
            Json::parse(R"({"slides":[{"slideNumber":1,"title":null,"subtitle":null,
                "body":[{"text":"s1","level":0}],"notes":null}],"totalSlides":3,"truncated":true})"));
  // A Word document has no slides, which gives an empty answer and not an error.
  EXPECT_EQ(app->result_of("extract_presentation_text", {{"path", document.string()}}),
            Json::parse(R"({"slides":[],"totalSlides":0,"truncated":false})"));
  EXPECT_EQ(app->invoke("extract_enriched_document_text", {{"path", (files / "none").string()}}),
            Json::parse(R"({"ok":false,"error":"File not found"})"));
}

TEST_F(PreviewsEndToEnd, ShellThumbnailsAndApplicationBundles) {
  const fs::path photo = files / "photo.png";
  testing::ChildProcess convert(
      {"/usr/bin/convert", "-size", "300x200", "xc:teal", photo.string()});
  ASSERT_EQ(convert.wait(std::chrono::seconds(60)), 0) << convert.stderr_text();
  const Json first =
      app->result_of("generate_shell_thumbnail", {{"path", photo.string()}, {"maxSize", 128}});
  const fs::path thumbnail = first["thumbnailPath"].get<std::string>();
  // The private temporary folder (in the cache without a runtime folder): the window's asset
  // protocol serves the thumbnail from there, as the preview pane asks for it.
  EXPECT_EQ(thumbnail.parent_path(), home / "cache" / "com.kendrivel" / "tmp" / "thumbnails");
  ASSERT_TRUE(fs::is_regular_file(thumbnail));
  const fs::path served = files / "served.png";
  // Without -f, curl exits with 0 even on an HTTP error, so the status is checked on its own: -o
  // sends the body to the file and -w leaves just the code on standard output.
  testing::ChildProcess get({"curl", "-s", "-o", served.string(), "-w", "%{http_code}",
                             app->origin() + "/asset" + thumbnail.string() + "?token=" + app->token()});
  ASSERT_EQ(get.wait(std::chrono::seconds(30)), 0) << get.stderr_text();
  EXPECT_EQ(get.stdout_text(), "200");
  EXPECT_EQ(fs::file_size(served), fs::file_size(thumbnail));
  // Asking again for the same picture and size has to give the same answer, path included.
  EXPECT_EQ(app->result_of("generate_shell_thumbnail", {{"path", photo.string()}, {"maxSize", 128}}),
            first);
  EXPECT_EQ(app->invoke("generate_shell_thumbnail",
                        {{"path", (files / "none.png").string()}, {"maxSize", 128}}),
            Json::parse(R"({"ok":false,"error":"File not found"})"));

  const fs::path bundle = files / "Tool.app";
  fs::create_directories(bundle / "Contents" / "MacOS");
  std::ofstream(bundle / "Contents" / "Info.plist")
      << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
      << "<key>CFBundleName</key><string>Tool</string></dict></plist>";
  // The plist names no icon, hence the null; the display name is its CFBundleName.
  EXPECT_EQ(app->result_of("get_bundle_info", {{"bundlePath", bundle.string()}}),
            Json::parse(R"({"iconUrl":null,"displayName":"Tool"})"));
  const Json listing = app->result_of("browse_bundle_contents",
                                      {{"bundlePath", bundle.string()}, {"subPath", "Contents"}});
  EXPECT_EQ(listing["subfolders"], Json::parse(R"(["MacOS"])"));
  EXPECT_EQ(listing["files"].size(), 1u);
  // The parent folder does exist, yet .. is answered as not found, with the path joined as given
  // and not resolved.
  EXPECT_EQ(app->invoke("browse_bundle_contents", {{"bundlePath", bundle.string()}, {"subPath", ".."}}),
            Json({{"ok", false}, {"error", "Path not found: " + (bundle / "..").string()}}));
}

TEST_F(PreviewsEndToEnd, CleanupRemovesOnlyPreviewFiles) {
  const fs::path folder = home / "cache" / "com.kendrivel" / "tmp" / "previews";
  fs::create_directories(folder);
  std::ofstream(folder / "preview_00000000000000aa.pdf") << "copy";
  const fs::path outside = files / "keep.txt";
  std::ofstream(outside) << "keep";
  const Json removed = app->result_of(
      "cleanup_preview_temp_files",
      {{"paths",
        {(folder / "preview_00000000000000aa.pdf").string(), outside.string(),
         (folder / ".." / ".." / ".." / fs::relative(outside, home.path())).string()}}});
  // Counts the files removed, not the paths asked for, which were three.
  EXPECT_EQ(removed, 1);
  EXPECT_FALSE(fs::exists(folder / "preview_00000000000000aa.pdf"));
  EXPECT_TRUE(fs::exists(outside));
}

TEST(PreviewFoldersAtStart, TheFolderOfAnEarlierVersionIsRemoved) {
  testing::TempDir home;
  const fs::path old = home / "cache" / "com.kendrivel" / "preview-temp";
  fs::create_directories(old);
  std::ofstream(old / "preview_00000000000000aa.png") << "copy";
  testing::BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
  // The removal may still be going on when the constructor returns, so this polls for up to 20
  // seconds; the expectation below decides.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::exists(old) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(fs::exists(old));
  // Only the old folder goes; the cache folder around it has to stay.
  EXPECT_TRUE(fs::is_directory(home / "cache" / "com.kendrivel"));
  EXPECT_EQ(app.stop(), 0);
}

TEST_F(PreviewsEndToEnd, SpreadsheetPreviews) {
  const fs::path workbook = files / "fruit.xlsx";
  testing::make_spreadsheet("xlsx-basic", workbook);
  // maxRows counts data rows, with the headers apart: one row and three columns come back, while
  // the totals stay at 4 and 5.
  EXPECT_EQ(app->result_of("extract_spreadsheet_preview",
                           {{"path", workbook.string()}, {"maxRows", 1}, {"maxCols", 3}}),
            Json::parse(R"({"sheetName":"Fruit","headers":["Name","Amount","When"],)"
                        R"("rows":[["apple","3","2024-01-01 12:00:00"]],"totalRows":4,)"
                        R"("totalCols":5,"truncated":true})"));
  const fs::path binary = files / "binary.xlsb";
  testing::make_spreadsheet("xlsb-basic", binary);
  const Json sheet = app->result_of("extract_spreadsheet_preview", {{"path", binary.string()}});
  EXPECT_EQ(sheet["rows"][0], Json::parse(R"(["-7","0.01","0.1","TRUE"])"));
  EXPECT_EQ(sheet["truncated"], false);

  const fs::path big = files / "big.xls";
  std::ofstream(big) << "";
  // 10.5 x 1048576 = 11010048 bytes, half a megabyte over the limit. resize_file needs an existing
  // file, hence the stream before it. The contents are no workbook, so the size has to be checked
  // before they are parsed.
  fs::resize_file(big, 11'010'048);
  EXPECT_EQ(app->invoke("extract_spreadsheet_preview", {{"path", big.string()}}),
            (Json{{"ok", false},
                  {"error", "Spreadsheet is too large to preview (10.5 MB, limit 10 MB)"}}));
  EXPECT_EQ(app->invoke("extract_spreadsheet_preview", {{"path", (files / "none.ods").string()}}),
            Json::parse(R"({"ok":false,"error":"File not found"})"));
}

}  // namespace
}  // namespace kendrivel
