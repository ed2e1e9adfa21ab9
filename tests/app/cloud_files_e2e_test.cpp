// Files between a local folder and a OneDrive account in Debian's Chromium (playwright-core):
// paste up into the account and into one of its folders, paste down and the preview of a cloud
// Word document, against the real executable in test mode and the fake Graph service.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/cloud_app.h"
#include "support/page_script.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CloudApp;

class CloudFilesInChromium : public testing::CloudAppTest {
 protected:
  testing::TempDir work_;
};

TEST_F(CloudFilesInChromium, PastesDownloadsAndPreviewsBetweenLocalAndOneDrive) {
  const fs::path desk = work_.path() / "Desk";
  testing::write_file(desk / "notes.txt", "the notes");
  testing::write_file(desk / "plan.txt", "the plan");
  fs::create_directories(desk / "Down");
  const fs::path report = work_.path() / "report.docx";
  testing::ChildProcess writer({"/usr/bin/python3", "-c",
                                "import sys, docx\n"
                                "d = docx.Document()\n"
                                "d.add_heading('Quarterly figures for the northern region', 1)\n"
                                "d.add_paragraph('Sales rose by a third.')\n"
                                "d.save(sys.argv[1])\n",
                                report.string()});
  ASSERT_EQ(writer.wait(60s), 0) << writer.stderr_text();

  auto& graph = cloud_.graph();
  graph.add_folder("/", "Inbox");
  const std::string bytes = testing::read_file(report);
  const std::string report_id = graph.add_file("/", "report.docx", bytes);
  cloud_.add_folder(cloud_.onedrive_source(), "/Inbox");
  cloud_.add_file(cloud_.onedrive_source(), "/report.docx", report_id, bytes.size());
  cloud_.start(KENDRIVEL_EXECUTABLE);

  testing::run_page_script("cloud_files_page.mjs", cloud_.app().origin(), cloud_.app().token(),
                           {desk.string(), graph.base_url(), std::string(CloudApp::kToken)});
  EXPECT_EQ(cloud_.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
