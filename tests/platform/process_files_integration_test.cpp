#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace kendrivel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The id of a process that has ended: a child that exits at once, reaped.
pid_t ended_process() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(FilesOfEndedProcesses, OnlyRegularFilesOfEndedProcessesUnderTheirPrefixesGo) {
  TempDir dir;
  const pid_t ended = ended_process();
  const pid_t running = getpid();
  constexpr std::string_view kPrefixes[] = {"webdav", "s3"};
  struct Case {
    std::string name;
    bool removed;
  };
  const Case files[] = {
      {fmt::format("webdav-{}-0-report.pdf", ended), true},
      {fmt::format("s3-{}-12-photo.jpg", ended), true},
      {fmt::format("webdav-{}-1-notes.txt", running), false},  // its maker is still at work
      {fmt::format("ftp-{}-0-other.txt", ended), false},       // a prefix not given
      {fmt::format("webdav{}-0-joined.txt", ended), false},
      {fmt::format("webdav-{}x-0-odd.txt", ended), false},
      {fmt::format("webdav-{}", ended), false},  // no sequence and name after the id
      {"webdav--0-empty-id.txt", false},
      {"webdav-notes.txt", false},
      {"kendrivel.db", false},
  };
  for (const Case& file : files) write_file(dir.path() / file.name, "bytes");
  // Entries of a matching name that are not regular files stay: a folder and a link.
  const std::string folder = fmt::format("webdav-{}-2-folder", ended);
  fs::create_directory(dir.path() / folder);
  write_file(dir.path() / folder / "inside.txt", "kept");
  const TempDir outside;
  write_file(outside.path() / "target.txt", "not ours to remove");
  const std::string link = fmt::format("webdav-{}-3-link", ended);
  fs::create_symlink(outside.path() / "target.txt", dir.path() / link);

  remove_files_of_ended_processes(dir.path(), kPrefixes);

  std::set<std::string> expected{folder, link};
  for (const Case& file : files) {
    if (!file.removed) expected.insert(file.name);
  }
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_TRUE(fs::exists(dir.path() / folder / "inside.txt"));
  EXPECT_TRUE(fs::exists(outside.path() / "target.txt"));
}

}  // namespace
}  // namespace kendrivel::platform
