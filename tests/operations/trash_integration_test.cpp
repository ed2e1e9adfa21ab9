/*
 * Drives the trash operations against real folders and checks the result on disk, partly through
 * the command-line trash tools. The home trash is found through XDG_DATA_HOME, so a test points
 * that variable into its own temporary folder before the first move. A move must leave two
 * matching parts: the entry under "files" and an info file under "info" that records where it came
 * from. The cases cover restoring, name clashes, batches, a second volume and refusals.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "operations/local_files.h"
#include "platform/trash.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Runs a trash-cli program with the test's home trash; answers its standard output.
std::string run_trash_cli(const std::vector<std::string>& argv, const fs::path& data_home,
                          const std::string& input = "") {
  // The shell takes the input as $0 and the tool with its arguments as "$@", so neither is parsed
  // as script text and paths with spaces stay whole. printf '%s' passes the input on unchanged.
  std::vector<std::string> command = {"sh", "-c", "printf '%s' \"$0\" | \"$@\"", input};
  command.insert(command.end(), argv.begin(), argv.end());
  ChildProcess child(command, {{"XDG_DATA_HOME", data_home.string()}});
  // A pipeline exits with the status of its last command, so this is the trash tool's own result,
  // not printf's.
  EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0) << child.stderr_text();
  return child.stdout_text();
}

// The info files of a trash folder that name this path.
std::vector<fs::path> infos_naming(const fs::path& trash, const std::string& encoded_path) {
  std::vector<fs::path> found;
  std::error_code ec;
  // With the error code, a missing info folder yields an empty range rather than an exception, so
  // the answer is simply empty.
  for (const auto& info : fs::directory_iterator(trash / "info", ec)) {
    // The closing newline makes the whole path match: "t/away.txt" doesn't find "t/away.txt.bak".
    // The caller passes the path in the encoded form the info file stores.
    if (read_file(info.path()).find("Path=" + encoded_path + "\n") != std::string::npos) {
      found.push_back(info.path());
    }
  }
  return found;
}

TEST(MoveToTrash, AFileGoesToTheHomeTrashWhereTrashToolsListAndRestoreIt) {
  TempDir dir;
  TaskRunner runner;
  // This must be set before the first move, or the files would go to the trash of whoever runs the
  // test.
  ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
  write_file(dir / "docs/my report.txt", "quarterly");
  write_file(dir / "docs/folder/inside.txt", "inside");

  ASSERT_TRUE(move_to_trash(runner, dir / "docs/my report.txt"));
  ASSERT_TRUE(trash_folder(runner, dir / "docs/folder"));
  EXPECT_FALSE(fs::exists(dir / "docs/my report.txt"));
  EXPECT_FALSE(fs::exists(dir / "docs/folder"));
  const fs::path trash = dir / "data/Trash";
  EXPECT_EQ(read_file(trash / "files/my report.txt"), "quarterly");
  EXPECT_EQ(read_file(trash / "files/folder/inside.txt"), "inside");
  // The info file percent-encodes the space as %20, while the entry under "files" keeps its plain
  // name.
  const std::string info = read_file(trash / "info/my report.txt.trashinfo");
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + (dir / "docs/my%20report.txt").string() +
                               "\nDeletionDate="))
      << info;

  const std::string listed = run_trash_cli({"trash-list"}, dir / "data");
  EXPECT_NE(listed.find((dir / "docs/my report.txt").string()), std::string::npos) << listed;
  EXPECT_NE(listed.find((dir / "docs/folder").string()), std::string::npos) << listed;

  // trash-restore lists the matching entries and asks for a number; "0\n" picks the first.
  run_trash_cli({"trash-restore", (dir / "docs/my report.txt").string()}, dir / "data", "0\n");
  EXPECT_EQ(read_file(dir / "docs/my report.txt"), "quarterly");
  EXPECT_FALSE(fs::exists(trash / "info/my report.txt.trashinfo"));
}

TEST(MoveToTrash, ASecondEntryOfTheSameNameGetsItsOwnPlace) {
  TempDir dir;
  TaskRunner runner;
  ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
  write_file(dir / "a/same.txt", "first");
  write_file(dir / "b/same.txt", "second");
  ASSERT_TRUE(move_to_trash(runner, dir / "a/same.txt"));
  ASSERT_TRUE(move_to_trash(runner, dir / "b/same.txt"));
  EXPECT_EQ(read_file(dir / "data/Trash/files/same.txt"), "first");
  // The number follows the full name, extension included: same.txt, then same.txt.2 with
  // same.txt.2.trashinfo. The recorded path keeps the original name, so the number matters only
  // inside the trash.
  EXPECT_EQ(read_file(dir / "data/Trash/files/same.txt.2"), "second");
  EXPECT_NE(read_file(dir / "data/Trash/info/same.txt.2.trashinfo")
                .find("Path=" + (dir / "b/same.txt").string()),
            std::string::npos);
}

TEST(MoveToTrash, ABatchAnswersEachEntryInItsOrder) {
  TempDir dir;
  TaskRunner runner;
  ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
  write_file(dir / "a/same.txt", "first");
  write_file(dir / "b/same.txt", "second");
  // The missing entry sits in the middle to show that a failure neither stops the batch nor shifts
  // later answers. It uses up no number either: the third entry still becomes same.txt.2.
  const auto answers =
      move_all_to_trash(runner, {dir / "a/same.txt", dir / "missing.txt", dir / "b/same.txt"});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_TRUE(answers[0]);
  ASSERT_FALSE(answers[1]);
  EXPECT_TRUE(answers[1].error().message().starts_with(
      fmt::format("Failed to move '{}' to trash: ", (dir / "missing.txt").string())));
  EXPECT_TRUE(answers[2]);
  EXPECT_EQ(read_file(dir / "data/Trash/files/same.txt"), "first");
  EXPECT_EQ(read_file(dir / "data/Trash/files/same.txt.2"), "second");
  EXPECT_TRUE(move_all_to_trash(runner, {}).empty());
}

TEST(MoveToTrash, AnEntryOnAnotherVolumeStaysOnItsVolume) {
  TempDir dir;
  TaskRunner runner;
  // Needs /dev/shm to be a different file system from the one holding the home trash; otherwise
  // the file would belong in the home trash.
  TempDir shm("/dev/shm");
  ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
  write_file(shm / "away.txt", "on shm");

  ASSERT_TRUE(move_to_trash(runner, shm / "away.txt"));
  auto trash = platform::trash_folder_for(shm.path());
  ASSERT_TRUE(trash) << trash.error().message();
  EXPECT_EQ(*trash, fs::path("/dev/shm") / (".Trash-" + std::to_string(geteuid())));
  // A volume's trash records paths relative to the top of that volume, here /dev/shm.
  const std::string relative = (shm / "away.txt").lexically_relative("/dev/shm").string();
  auto infos = infos_naming(*trash, relative);
  ASSERT_EQ(infos.size(), 1u);
  // The entry's name comes from its info file, since an earlier away.txt may already hold the
  // plain name: the stem of away.txt.2.trashinfo is away.txt.2.
  const fs::path trashed = *trash / "files" / infos[0].stem();
  EXPECT_EQ(read_file(trashed), "on shm");
  EXPECT_FALSE(fs::exists(dir / "data/Trash/files"));

  const std::string listed = run_trash_cli({"trash-list"}, dir / "data");
  EXPECT_NE(listed.find((shm / "away.txt").string()), std::string::npos) << listed;
  // The volume's trash lies outside both temporary folders, so the test removes its own two files
  // by hand.
  fs::remove(trashed);
  fs::remove(infos[0]);
}

TEST(MoveToTrash, RefusesWhatItCannotTrash) {
  TempDir dir;
  TaskRunner runner;
  ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
  write_file(dir / "file.txt", "");
  auto missing = move_to_trash(runner, dir / "missing.txt");
  ASSERT_FALSE(missing);
  // Just the start is compared, because the reason after the colon isn't fixed here. The
  // trash_folder messages below are compared whole.
  EXPECT_TRUE(missing.error().message().starts_with(
      fmt::format("Failed to move '{}' to trash: ", (dir / "missing.txt").string())));
  EXPECT_EQ(trash_folder(runner, dir / "file.txt").error().message(),
            fmt::format("'{}' is not a folder", (dir / "file.txt").string()));
  EXPECT_EQ(trash_folder(runner, dir / "none").error().message(),
            fmt::format("Folder '{}' not found", (dir / "none").string()));
}

}  // namespace
}  // namespace kendrivel::operations
