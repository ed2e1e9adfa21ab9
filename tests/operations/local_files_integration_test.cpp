/*
 * Runs the local file helpers against real temporary folders, a small mounted volume and real
 * symbolic links, because modes, times, links and a full disk only show their effects on a real
 * filesystem. Each test builds its tree in a TempDir of its own, calls one operation and then
 * looks at the disk again. Results are reduced to text by error_of, so one comparison covers both
 * success and the exact message. Folder listings are compared whole, which also catches a leftover
 * file that no test names.
 */
#include "operations/local_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/capability.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::SmallVolume;
using testing::TempDir;
using testing::write_file;

std::string error_of(const Status& status) { return status ? "ok" : status.error().message(); }
template <typename T>
std::string error_of(const Result<T>& result) {
  return result ? "ok" : result.error().message();
}

// Sorted because directory_iterator gives entries in no specified order. Only the folder's own
// level is listed, hidden names included.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void set_mtime(const fs::path& path, int64_t seconds) {
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

int64_t mtime_of(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtim.tv_sec;
}

// The mask drops the file type bits of st_mode and keeps the permission bits with setuid, setgid
// and sticky, so a folder and a file can both be compared with plain octal values.
uint32_t mode_of(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ValidateFileName, AppliesTheRulesInOrder) {
  struct Case {
    std::string name;
    const char* expected;
  };
  std::string euros;
  // Each euro sign takes 3 bytes in UTF-8, so 86 of them make 258 bytes but only 86 characters.
  // The expected refusal pins the limit of 255 to bytes.
  for (int i = 0; i < 86; ++i) euros += "\xE2\x82\xAC";
  // Some rows break two rules at once to fix which is reported: "a|b/c" holds both '|' and '/',
  // and the slash must win although it comes later in the name. The NUL case passes its length of
  // 8, since a plain C string would end after "nul".
  const Case cases[] = {
      {"", "Filename cannot be empty"},
      {std::string(255, 'a'), "ok"},
      {std::string(256, 'a'), "Filename cannot exceed 255 characters"},
      {euros, "Filename cannot exceed 255 characters"},
      {".", "Filename cannot be '.' or '..'"},
      {"..", "Filename cannot be '.' or '..'"},
      {" lead", "Filename cannot start or end with a space"},
      {"trail ", "Filename cannot start or end with a space"},
      {"a|b/c", "Filename cannot contain '/'"},
      {"a:b", "Filename cannot contain ':'"},
      {"back\\slash", "Filename cannot contain '\\'"},
      {"what?", "Filename cannot contain '?'"},
      {"ends.with.dot.", "ok"},
      {"con", "ok"},
      {"...", "ok"},
      {std::string("nul\0byte", 8), "Filename cannot contain '\\0'"},
      {"bad\xFFutf8", "Filename must be valid UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(validate_file_name(c.name)), c.expected) << c.name;
}

TEST(CopyLocalFile, KeepsModeAndTimeAndReplacesLeavingNoTemporary) {
  TempDir dir;
  write_file(dir / "a/report.txt", "new content");
  fs::permissions(dir / "a/report.txt", fs::perms(0640));
  // Set after the content is written, as writing would move the time to now.
  set_mtime(dir / "a/report.txt", 1'600'000'000);
  write_file(dir / "b/report.txt", "old");

  ASSERT_EQ(error_of(copy_local_file(dir / "a/report.txt", dir / "b/report.txt")), "ok");
  EXPECT_EQ(read_file(dir / "b/report.txt"), "new content");
  EXPECT_EQ(mode_of(dir / "b/report.txt"), 0640u);
  EXPECT_EQ(mtime_of(dir / "b/report.txt"), 1'600'000'000);
  // The exact listing proves that the replace left nothing beside the target.
  EXPECT_EQ(names_in(dir / "b"), std::vector<std::string>{"report.txt"});

  EXPECT_EQ(error_of(copy_local_file(dir / "a/missing.txt", dir / "b/x.txt")),
            fmt::format("Failed to copy '{}' to '{}': No such file or directory",
                        (dir / "a/missing.txt").string(), (dir / "b/x.txt").string()));
}

TEST(CopyLocalFile, AFullDiskLeavesTheTargetWhole) {
  TempDir dir;
  SmallVolume volume(dir / "small");
  REQUIRE_CAPABILITY(volume.mounted()) << "cannot mount a tmpfs here";
  write_file(volume.path() / "target.bin", "the old content");
  write_file(dir / "big.bin", std::string(256 * 1024, 'x'));

  // The source lies outside the small volume, so only the writing side runs out of space. The old
  // target must survive that, and the listing below shows that the partial copy was removed.
  auto copied = copy_local_file(dir / "big.bin", volume.path() / "target.bin");
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().message().find("No space left on device"), std::string::npos)
      << copied.error().message();
  EXPECT_EQ(read_file(volume.path() / "target.bin"), "the old content");
  EXPECT_EQ(names_in(volume.path()), std::vector<std::string>{"target.bin"});
}

TEST(IsWithin, ComparesComponentsAsWritten) {
  struct Case {
    const char* folder;
    const char* inside;
    bool expected;
  };
  // The comparison works on text alone: a backslash separates like a slash, doubled slashes and
  // "." drop out, case counts, and ".." is not resolved, so "/a/b/../x" still counts as inside
  // "/a/b". "/a/bc" is outside because whole components are compared.
  const Case cases[] = {
      {"/a/b", "/a/b", true},       {"/a/b", "/a/b/c", true},  {"/a/b", "/a/bc", false},
      {"/a/b/", "/a//b/./c", true}, {"/a\\b", "/a/b/c", true}, {"/a/b", "/a/B/c", false},
      {"/a/b", "/a/b/../x", true},  {"/a/b/c", "/a/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_within(c.folder, c.inside), c.expected) << c.folder << " " << c.inside;
  }
}

TEST(LiesWithin, FindsTheFolderOnDiskThroughLinksButNotThroughDotDot) {
  TempDir dir;
  fs::create_directories(dir / "src/sub");
  fs::create_directories(dir / "other");
  fs::create_directory_symlink(dir / "src", dir / "alias");
  fs::create_directory_symlink(dir / "src/sub", dir / "other/into");
  struct Case {
    fs::path inside;
    bool expected;
  };
  // Paths that do not exist yet are judged by the part that does: "alias/sub/new/deeper" reaches
  // src/sub through the link. "alias/../other/new" climbs out of src again and ends in the real
  // "other" folder.
  const Case cases[] = {
      {dir / "alias", true},
      {dir / "alias/sub/new/deeper", true},
      {dir / "other/into/new", true},
      {dir / "alias/../other/new", false},
      {dir / "other/new", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lies_within(dir / "src", c.inside), c.expected) << c.inside;
}

TEST(CopyLocalFolder, CopiesATreeWithItsLinksAndRefusesItself) {
  TempDir dir;
  write_file(dir / "src/top.txt", "top");
  write_file(dir / "src/sub/deep.txt", "deep");
  write_file(dir / "outside/linked.txt", "linked");
  fs::create_directory_symlink(dir / "outside", dir / "src/link");
  fs::create_directory_symlink(dir / "src", dir / "src/sub/loop");  // back up: skipped
  fs::permissions(dir / "src/sub", fs::perms(0750));
  // Must stay after deep.txt and the loop link are created, since each new entry changes the time
  // of src/sub.
  set_mtime(dir / "src/sub", 1'400'000'000);

  auto copied = copy_local_folder(dir / "src", dir / "copy");
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(read_file(dir / "copy/top.txt"), "top");
  EXPECT_EQ(read_file(dir / "copy/sub/deep.txt"), "deep");
  EXPECT_EQ(read_file(dir / "copy/link/linked.txt"), "linked");
  // A link to a folder outside the tree arrives as a real folder with its content, so the copy
  // does not depend on the link's target.
  EXPECT_FALSE(fs::is_symlink(dir / "copy/link"));
  EXPECT_FALSE(fs::exists(dir / "copy/sub/loop"));
  EXPECT_EQ(mode_of(dir / "copy/sub"), 0750u);
  // Holds only if the copy sets a folder's time after filling it, because writing deep.txt would
  // renew it.
  EXPECT_EQ(mtime_of(dir / "copy/sub"), 1'400'000'000);

  EXPECT_EQ(error_of(copy_local_folder(dir / "src", dir / "src/sub/inner")),
            "Cannot copy a folder into itself");
  // The source is also within itself, so this message shows that the check for an existing
  // destination comes before the one for copying into itself.
  EXPECT_EQ(error_of(copy_local_folder(dir / "src", dir / "src")),
            fmt::format("Destination '{}' already exists", (dir / "src").string()));
  // "srcc" begins with the text "src" but is a sibling; a plain prefix check would refuse it.
  EXPECT_EQ(error_of(copy_local_folder(dir / "src", dir / "srcc")), "ok");
  EXPECT_EQ(error_of(copy_local_folder(dir / "none", dir / "x")),
            fmt::format("Source folder '{}' not found", (dir / "none").string()));
  EXPECT_EQ(error_of(copy_local_folder(dir / "src/top.txt", dir / "x")),
            fmt::format("'{}' is not a folder", (dir / "src/top.txt").string()));
}

}  // namespace
}  // namespace kendrivel::operations
