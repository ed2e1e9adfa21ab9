// Whole cloud folders through the end-to-end bridge of the real executable, against the fake
// Graph and Dropbox services: the folder commands' arguments, replies and failures as the
// interface sees them, and the trees they leave on disk and at the providers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/cloud_app.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using testing::CloudApp;

class CloudFoldersEndToEnd : public testing::CloudAppTest {
 protected:
  testing::TempDir disk_;
};

TEST_F(CloudFoldersEndToEnd, FoldersTravelBetweenAccountsAndTheDisk) {
  auto& graph = cloud_.graph();
  const std::string docs = graph.add_folder("/", "Docs");
  graph.add_file("/Docs", "a.txt", "alpha");
  graph.add_folder("/Docs", "Sub");
  graph.add_file("/Docs/Sub", "b.txt", "beta");
  cloud_.add_folder(cloud_.onedrive_source(), "/Docs");
  cloud_.dropbox().add_folder("/Inbox");
  cloud_.start(KENDRIVEL_EXECUTABLE);

  const Json to_disk = {{"folderPath", "/Docs"},
                        {"sourceId", cloud_.onedrive_source()},
                        {"destination", {{"type", "local"}, {"path", disk_.path().string()}}},
                        {"isCloud", true},
                        {"cloudFolderId", docs}};
  EXPECT_EQ(cloud_.result_of("copy_folder_to", to_disk),
            Json::parse(R"({"type":"success","filesProcessed":4,"newFileIds":[]})"));
  EXPECT_EQ(testing::read_file(disk_.path() / "Docs/Sub/b.txt"), "beta");

  Json across = to_disk;
  across["destination"] = {{"type", "cloud"},
                           {"accountId", CloudApp::kDropboxAccount},
                           {"folderId", ""},
                           {"folderPath", "/Inbox"},
                           {"provider", "dropbox"}};
  EXPECT_EQ(cloud_.result_of("move_folder_to", across)["type"], "success");
  EXPECT_EQ(cloud_.dropbox().entry_at("/Inbox/Docs/Sub/b.txt")->content, "beta");
  EXPECT_FALSE(graph.item_at("/Docs"));

  // The outside folder goes up as a new folder beside the moved one.
  const Json uploaded = cloud_.result_of("upload_external_files",
                                         {{"sourcePaths", {(disk_.path() / "Docs").string()}},
                                          {"accountId", CloudApp::kDropboxAccount},
                                          {"folderId", ""},
                                          {"folderPath", "/Inbox/Docs"},
                                          {"provider", "dropbox"}});
  // One outside item, whatever lies below it.
  EXPECT_EQ(uploaded["filesProcessed"], 1) << uploaded.dump();
  EXPECT_EQ(cloud_.dropbox().entry_at("/Inbox/Docs/Docs/a.txt")->content, "alpha");

  Json no_id = to_disk;
  no_id.erase("cloudFolderId");
  EXPECT_EQ(cloud_.app().invoke("copy_folder_to", no_id)["error"],
            "Cloud folder ID required for cloud folder operations");
}

}  // namespace
}  // namespace kendrivel
