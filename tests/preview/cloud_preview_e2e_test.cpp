// Previews of cloud files through the end-to-end bridge of the real executable: a docx on the
// fake Graph service and an xlsx on the fake Dropbox service are downloaded once into the
// preview folder, read by the document and spreadsheet previews, and found again without any
// request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/cloud_app.h"
#include "support/office_documents.h"
#include "support/spreadsheets.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using testing::CloudApp;
using ::testing::HasSubstr;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream buffer iterator hands over every byte, white space included, which the formatted
  // istream_iterator would skip. The extra parentheses keep the line from being read as a function
  // declaration.
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class CloudPreviewEndToEnd : public testing::CloudAppTest {
 protected:
  // Holds the generated documents whose bytes are uploaded to the fakes. The previews read the
  // downloaded copies and not these files.
  testing::TempDir files_;
};

TEST_F(CloudPreviewEndToEnd, DownloadsOnceAndPreviewsDocumentsAndSpreadsheets) {
  testing::make_office_document("docx-basic", files_.path() / "letter.docx");
  testing::make_spreadsheet("xlsx-basic", files_.path() / "fruit.xlsx");
  // The Graph file is asked for by the id that add_file returns, the Dropbox file by its path, so
  // the remoteId of a request depends on the provider of its source.
  const std::string letter =
      cloud_.graph().add_file("/", "letter.docx", file_bytes(files_.path() / "letter.docx"));
  cloud_.dropbox().add_file("/Sheets/fruit.xlsx", file_bytes(files_.path() / "fruit.xlsx"));
  cloud_.start(KENDRIVEL_EXECUTABLE);
  const int64_t od = cloud_.onedrive_source();
  const int64_t db = cloud_.dropbox_source();

  const std::string document =
      cloud_.result_of("download_cloud_file_for_preview",
                       {{"sourceId", od}, {"remoteId", letter}, {"fileName", "letter.docx"}});
  // The copy keeps the extension of the file name in the request.
  EXPECT_TRUE(document.ends_with(".docx")) << document;
  // Hello and two line breaks are exactly the 7 bytes allowed, so the text stops there and is
  // marked as truncated. The paragraph count still covers all three.
  EXPECT_EQ(cloud_.result_of("extract_document_text", {{"path", document}, {"maxBytes", 7}}),
            Json::parse(R"({"content":"Hello\n\n","truncated":true,"totalParagraphs":3})"));

  const std::string sheet = cloud_.result_of(
      "download_cloud_file_for_preview",
      {{"sourceId", db}, {"remoteId", "/Sheets/fruit.xlsx"}, {"fileName", "fruit.xlsx"}});
  // The limits cut what is returned and not what is counted: one row of three columns comes back,
  // while the totals stay at 4 rows and 5 columns. The headers come apart from the rows and do not
  // use up the single row allowed.
  EXPECT_EQ(cloud_.result_of("extract_spreadsheet_preview",
                             {{"path", sheet}, {"maxRows", 1}, {"maxCols", 3}}),
            Json::parse(R"({"sheetName":"Fruit","headers":["Name","Amount","When"],)"
                        R"("rows":[["apple","3","2024-01-01 12:00:00"]],"totalRows":4,)"
                        R"("totalCols":5,"truncated":true})"));

  // The second request finds the copy: no request reaches either provider.
  const size_t graph_requests = cloud_.graph().requests().size();
  EXPECT_EQ(cloud_.result_of("download_cloud_file_for_preview",
                             {{"sourceId", od}, {"remoteId", letter}, {"fileName", "letter.docx"}}),
            document);
  EXPECT_EQ(cloud_.graph().requests().size(), graph_requests);
  // The source is valid here and the file unknown, so the failure comes from the download; in the
  // request after it the source id itself is unknown, which has its own message.
  const Json missing = cloud_.app().invoke(
      "download_cloud_file_for_preview",
      {{"sourceId", od}, {"remoteId", "F00DCAFE12345678!999"}, {"fileName", "gone.docx"}});
  EXPECT_THAT(missing["error"].get<std::string>(), HasSubstr("Download failed: "));
  EXPECT_EQ(cloud_.app().invoke("download_cloud_file_for_preview",
                                {{"sourceId", 999}, {"remoteId", "x"}, {"fileName", "x"}})["error"],
            "Source not found");
}

TEST_F(CloudPreviewEndToEnd, AnExpiredSessionAsksToSignInAgain) {
  // The file does exist on the service, so the expired token is what makes the request fail. The
  // answer is then the plea to sign in again, without the prefix that other failed downloads
  // carry.
  cloud_.graph().expire_token(std::string(CloudApp::kToken));
  const std::string id = cloud_.graph().add_file("/", "a.docx", "x");
  cloud_.start(KENDRIVEL_EXECUTABLE);
  EXPECT_EQ(cloud_.app().invoke("download_cloud_file_for_preview",
                                {{"sourceId", cloud_.onedrive_source()},
                                 {"remoteId", id},
                                 {"fileName", "a.docx"}})["error"],
            "Session expired. Please re-authenticate.");
}

}  // namespace
}  // namespace kendrivel
