// Batch renames and their undo through the real executable's bridge, on a WebDAV source (Apache
// mod_dav) and on OneDrive and Dropbox accounts (the fake Graph and Dropbox services) in one
// batch: the names change on the servers and in the listing, and the undo brings them back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/cloud_app.h"
#include "support/temp_dir.h"
#include "support/webdav_servers.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CloudAppTest;
using ::testing::ElementsAre;

class BatchRenameBridgeTest : public CloudAppTest {
 protected:
  // The id of the listed file at `path`, once the source lists it.
  int64_t listed_id(int64_t source_id, const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      for (const Json& row : cloud_.result_of(
               "get_files", {{"sourceId", source_id}, {"limit", 1000}, {"offset", 0}})) {
        if (row["path"] == path) return row["id"];
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << path << " never listed";
        return 0;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
};

TEST_F(BatchRenameBridgeTest, ABatchAcrossWebDavAndBothCloudsIsRenamedAndUndone) {
  testing::ApacheWebDav dav;
  testing::write_file(dav.data() / "docs" / "a.txt", "abc");
  dav.share_data();
  const std::string drive_id = cloud_.graph().add_file("/", "drive.txt", "d");
  cloud_.add_file(cloud_.onedrive_source(), "/drive.txt", drive_id, 1);
  cloud_.dropbox().add_file("/Notes/first.txt", "1");
  cloud_.add_file(cloud_.dropbox_source(), "/Notes/first.txt",
                  cloud_.dropbox().entry_at("/Notes/first.txt")->id, 1);
  const int64_t nas = cloud_.add_webdav_source("NAS", dav);
  cloud_.start(KENDRIVEL_EXECUTABLE);
  cloud_.result_of("sync_source", {{"id", nas}});
  const int64_t on_nas = listed_id(nas, "/docs/a.txt");
  const int64_t on_drive = listed_id(cloud_.onedrive_source(), "/drive.txt");
  const int64_t on_dropbox = listed_id(cloud_.dropbox_source(), "/Notes/first.txt");

  const Json renamed = cloud_.result_of(
      "batch_rename", {{"renames",
                        {{{"fileId", on_nas}, {"newName", "a 2024.txt"}},
                         {{"fileId", on_drive}, {"newName", "drive 2024.txt"}},
                         {{"fileId", on_dropbox}, {"newName", "first 2024.txt"}}}}});
  ASSERT_EQ(renamed["type"], "success") << renamed.dump();
  EXPECT_EQ(testing::read_file(dav.data() / "docs" / "a 2024.txt"), "abc");
  EXPECT_FALSE(fs::exists(dav.data() / "docs" / "a.txt"));
  EXPECT_EQ(cloud_.graph().item_at("/drive 2024.txt")->content, "d");
  EXPECT_EQ(cloud_.dropbox().entry_at("/Notes/first 2024.txt")->content, "1");
  EXPECT_THAT(cloud_.listed_paths(nas), ElementsAre("/docs/a 2024.txt"));

  const Json undone = cloud_.result_of("undo_batch_rename", {{"undoId", renamed["undoId"]}});
  EXPECT_EQ(undone["type"], "success") << undone.dump();
  EXPECT_EQ(testing::read_file(dav.data() / "docs" / "a.txt"), "abc");
  EXPECT_EQ(cloud_.graph().item_at("/drive.txt")->content, "d");
  EXPECT_EQ(cloud_.dropbox().entry_at("/Notes/first.txt")->content, "1");
  EXPECT_THAT(cloud_.listed_paths(nas), ElementsAre("/docs/a.txt"));
  EXPECT_THAT(cloud_.listed_paths(cloud_.onedrive_source()), ElementsAre("/drive.txt"));
}

}  // namespace
}  // namespace kendrivel
