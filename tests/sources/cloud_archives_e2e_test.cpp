// Archives on cloud sources through the real executable's bridge, against the fake Graph and
// Dropbox services: browsed and extracted from a download into the private temporary folder,
// which keeps only the extracted folder afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/archive_fixtures.h"
#include "support/cloud_app.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_in;
using testing::write_file;

// Returns paths relative to the folder at any depth. Directories are left out, so empty ones go
// unnoticed, and a folder that does not exist makes the iterator throw.
std::set<std::string> files_under(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), folder).string());
  }
  return files;
}

class CloudArchives : public testing::CloudAppTest {
 protected:
  // Builds an archive of a.txt and sub/b.txt with a command line tool and returns its bytes. The
  // {} in the command becomes "../" plus the name, as in "tar czf ../photos.tar.gz a.txt sub", so
  // the archive lands beside the packed folder and cannot include itself.
  std::string archive(const std::string& name, const std::string& command) {
    write_file(files_.path() / "in" / "a.txt", "alpha");
    write_file(files_.path() / "in" / "sub" / "b.txt", "beta");
    run_in(files_.path() / "in", fmt::format(fmt::runtime(command), "../" + name));
    return read_file(files_.path() / name);
  }

  testing::TempDir files_;
};

TEST_F(CloudArchives, AreBrowsedAndExtractedOnBothProviders) {
  // The fake drive assigns the item id, which the catalogue row must carry for the download to
  // find the file; the Dropbox row uses the path as its remote id instead.
  const std::string graph_id = cloud_.graph().add_file(
      "/", "photos.tar.gz", archive("photos.tar.gz", "tar czf {} a.txt sub"));
  cloud_.dropbox().add_file("/Backups/pack.zip", archive("pack.zip", "zip -qr {} a.txt sub"));
  const int64_t on_graph =
      cloud_.add_file(cloud_.onedrive_source(), "/photos.tar.gz", graph_id, 100);
  const int64_t on_dropbox =
      cloud_.add_file(cloud_.dropbox_source(), "/Backups/pack.zip", "/Backups/pack.zip", 100);
  // Only the catalogue knows this file: nothing was added to the fake drive under that id, so
  // extraction has to fail at the service.
  const int64_t gone =
      cloud_.add_file(cloud_.onedrive_source(), "/gone.zip", "F00DCAFE12345678!999", 100);
  cloud_.start(KENDRIVEL_EXECUTABLE);

  for (const auto& [id, folder] : {std::pair{on_graph, "photos"}, std::pair{on_dropbox, "pack"}}) {
    std::set<std::string> members;
    // Membership is checked instead of equality, which leaves room for an entry for the folder
    // "sub" itself.
    for (const Json& member : cloud_.result_of("get_archive_contents", {{"archiveId", id}})) {
      members.insert(member["archivePath"].get<std::string>());
    }
    EXPECT_TRUE(members.contains("a.txt") && members.contains("sub/b.txt")) << folder;

    const Json reply = cloud_.result_of("extract_archive", {{"archiveId", id}});
    ASSERT_EQ(reply["type"], "Success") << reply.dump();
    // Two files are counted, a.txt and sub/b.txt; the folder between them is not.
    EXPECT_EQ(reply["files_extracted"], 2) << folder;
    const fs::path destination = reply["destination_path"].get<std::string>();
    // The folder is named after the archive without its suffixes, so photos.tar.gz loses both
    // parts and becomes "photos".
    EXPECT_EQ(destination.filename(), folder);
    EXPECT_EQ(read_file(destination / "sub" / "b.txt"), "beta");
    // Nothing but extracted folders is left in the temporary folder: the downloads are gone.
    const fs::path temp = destination.parent_path().parent_path().parent_path();
    // The destination ends in kendrivel-extracted/archive-…/photos, so three parents up is the
    // temporary folder. A download left anywhere else in it would fail the prefix check.
    for (const std::string& file : files_under(temp)) {
      EXPECT_TRUE(file.starts_with("kendrivel-extracted/archive-")) << file;
    }
  }

  const Json missing = cloud_.app().invoke("extract_archive", {{"archiveId", gone}});
  EXPECT_EQ(missing["error"], "File no longer exists in cloud storage") << missing.dump();
}

}  // namespace
}  // namespace kendrivel
