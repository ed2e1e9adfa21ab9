// The preview folders: stable names of preview files that change with the content they stand
// for, and a cleanup that never reaches outside the folders, whatever links or ".." the paths it
// is given hold; and the folder of an earlier version removed without following a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "preview/temp_files.h"
#include "support/temp_dir.h"

namespace kendrivel::preview {
namespace {

namespace fs = std::filesystem;

TEST(PreviewTempNames, HashTheIdsAndTheContentStampAndKeepTheExtensionAsWritten) {
  const ContentStamp stamp{5, 1700000000};
  const std::string hash =
      NameHasher().integer(1).text("abc").integer(5).integer(1700000000).hex();
  EXPECT_TRUE(std::regex_match(hash, std::regex("[0-9a-f]{16}"))) << hash;
  struct Case {
    std::string file_name;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"x.pdf", "preview_" + hash + ".pdf"},
      {"x", "preview_" + hash},
      {"x.", "preview_" + hash},
      {".profile", "preview_" + hash},
      {"archive.tar.gz", "preview_" + hash + ".gz"},
      {"Photo.JPG", "preview_" + hash + ".JPG"},
      {"dir.d/file", "preview_" + hash},
      {"..", "preview_" + hash},
  };
  for (const Case& c : cases) EXPECT_EQ(preview_temp_name(1, "abc", c.file_name, stamp), c.name);
  const std::string name = preview_temp_name(1, "abc", "x", stamp);
  EXPECT_NE(preview_temp_name(2, "abc", "x", stamp), name);
  EXPECT_NE(preview_temp_name(1, "abd", "x", stamp), name);
  // The same file changed (another size, another time) is another copy.
  EXPECT_NE(preview_temp_name(1, "abc", "x", {6, 1700000000}), name);
  EXPECT_NE(preview_temp_name(1, "abc", "x", {5, 1700000001}), name);
  // A value below 2^60 keeps its leading zeros.
  for (int id = 0; id < 64; ++id) EXPECT_EQ(NameHasher().integer(id).hex().size(), 16u);
}

TEST(PreviewTempNames, AThumbnailNameFollowsTheFileStateAndTheSize) {
  testing::TempDir folder;
  const fs::path file = folder / "a.jpg";
  std::ofstream(file) << "pixels";
  auto first = shell_thumbnail_path(file.string(), 256);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(std::regex_match(*first, std::regex("shellthumb_[0-9a-f]{16}\\.png"))) << *first;
  EXPECT_EQ(shell_thumbnail_path(file.string(), 256).value(), *first);
  EXPECT_EQ(shell_thumbnail_path((folder / "." / "a.jpg").string(), 256).value(), *first);
  EXPECT_NE(shell_thumbnail_path(file.string(), 128).value(), *first);
  timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 5}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_NE(shell_thumbnail_path(file.string(), 256).value(), *first);
  auto missing = shell_thumbnail_path((folder / "none.jpg").string(), 256);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Cannot read file: No such file or directory");
}

class PreviewCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    auto dir = preview_temp_dir();
    ASSERT_TRUE(dir) << dir.error().message();
    preview = *dir;
    auto copies_dir = remote_copy_dir();
    ASSERT_TRUE(copies_dir) << copies_dir.error().message();
    copies = *copies_dir;
  }
  fs::path touch(const fs::path& path) {
    std::ofstream(path) << "data";
    return path;
  }
  testing::TempDir home;
  testing::ScopedEnv cache{"XDG_CACHE_HOME", (home / "cache").string()};
  testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", (home / "runtime").string()};
  testing::TempDir outside;
  fs::path preview;
  fs::path copies;
};

TEST_F(PreviewCleanupTest, ThumbnailsAndRemoteCopiesLiveInThePrivateTemporaryFolder) {
  // Where the window's asset protocol serves files from, so that the previews can show them.
  EXPECT_EQ(preview, home / "runtime" / "com.kendrivel" / "thumbnails");
  EXPECT_EQ(copies, home / "runtime" / "com.kendrivel" / "previews");
  for (const fs::path& folder : {preview, copies}) {
    struct stat metadata;
    ASSERT_EQ(stat(folder.c_str(), &metadata), 0);
    EXPECT_EQ(metadata.st_mode & 0777, 0700u) << folder;
  }
}

TEST_F(PreviewCleanupTest, RemovesOnlyFilesInsideThePreviewFolders) {
  const fs::path mine = touch(copies / "preview_0000000000000001.pdf");
  const fs::path other = touch(preview / "shellthumb_0000000000000002.png");
  const fs::path stranger = touch(outside / "precious.txt");
  const fs::path link_out = preview / "link-out";
  fs::create_symlink(stranger, link_out);
  const fs::path link_in = outside / "link-in";
  fs::create_symlink(other, link_in);
  fs::create_directory(preview / "sub");
  const fs::path beside = touch(copies.parent_path() / "kendrivel_cloud_a.txt");

  auto removed = cleanup_preview_temp_files({
      mine.string(), mine.string(),  // twice: removed once
      link_out.string(),             // leads outside: kept, target kept
      preview.string() + "/../" + fs::relative(stranger, preview.parent_path()).string(),
      stranger.string(),            // plainly outside
      (preview / "sub").string(),   // a folder
      (preview / "none").string(),  // nothing there
      link_in.string(),             // a link outside leading in
      beside.string(),              // another temporary copy beside the previews'
  });
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 2u);
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(stranger));
  EXPECT_TRUE(fs::is_symlink(link_out));
  EXPECT_TRUE(fs::is_symlink(link_in));  // the link itself lives outside: never removed
  EXPECT_TRUE(fs::is_directory(preview / "sub"));
  EXPECT_TRUE(fs::exists(beside));
  EXPECT_EQ(cleanup_preview_temp_files({}).value(), 0u);
}

TEST_F(PreviewCleanupTest, TheOldPreviewFolderGoesWithoutFollowingItsLinks) {
  const fs::path old = home / "cache" / "com.kendrivel" / "preview-temp";
  fs::create_directories(old / "nested");
  touch(old / "preview_00000000000000aa.png");
  touch(old / "nested" / "preview_00000000000000bb.pdf");
  const fs::path stranger = touch(outside / "precious.txt");
  fs::create_symlink(outside.path(), old / "folder-link");
  fs::create_symlink(stranger, old / "nested" / "file-link");
  const fs::path beside = home / "cache" / "com.kendrivel" / "thumbnails";
  fs::create_directories(beside);
  touch(beside / "kept.png");

  ASSERT_TRUE(remove_old_preview_folder());
  EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
  EXPECT_TRUE(fs::exists(stranger));
  EXPECT_TRUE(fs::exists(beside / "kept.png"));
  EXPECT_TRUE(fs::exists(preview));
  // Nothing there is nothing to do.
  EXPECT_TRUE(remove_old_preview_folder());

  // A link in the folder's place is removed; the folder it names is not entered.
  fs::create_symlink(outside.path(), old);
  ASSERT_TRUE(remove_old_preview_folder());
  EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
  EXPECT_TRUE(fs::exists(stranger));
}

}  // namespace
}  // namespace kendrivel::preview
