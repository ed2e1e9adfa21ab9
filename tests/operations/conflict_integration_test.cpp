/*
 * Checks how a clash at a destination is described and how a free name beside it is chosen. The
 * name generators are first drained on their own with a fixed clock, then the path search and the
 * conflict check run on real files in a temporary directory. Candidates are numbered from 2 and
 * end with one stamped with the clock's milliseconds, and the path search takes the first that is
 * not on disk.
 */
#include "operations/conflict.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixed_clock.h"
#include "support/temp_dir.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using testing::FixedClock;
using testing::TempDir;
using testing::write_file;

// Takes the generator by value, so draining it leaves the caller's copy unspent. An empty result
// from next marks the end, after the timestamped name.
std::vector<std::string> all_candidates(KeepBothCandidates candidates, const Clock& clock) {
  std::vector<std::string> names;
  while (auto name = candidates.next(clock)) names.push_back(*name);
  return names;
}

TEST(KeepBothCandidates, SplitsFileNamesAtTheLastDotButNeverFolderNames) {
  const FixedClock clock(1'700'000'000'123);
  struct Case {
    KeepBothCandidates candidates;
    std::vector<std::string> expected;
  };
  // The limit is how many numbered names come, not the highest number: 2 gives (2) and (3), then
  // the timestamp. A leading dot alone starts no extension, so .gitignore stays whole while
  // .config.json splits before .json.
  Case cases[] = {
      {file_name_candidates("report.pdf", 2),
       {"report (2).pdf", "report (3).pdf", "report (1700000000123).pdf"}},
      {file_name_candidates("archive.tar.gz", 1),
       {"archive.tar (2).gz", "archive.tar (1700000000123).gz"}},
      {file_name_candidates(".gitignore", 1), {".gitignore (2)", ".gitignore (1700000000123)"}},
      {file_name_candidates(".config.json", 1),
       {".config (2).json", ".config (1700000000123).json"}},
      {file_name_candidates("README", 1), {"README (2)", "README (1700000000123)"}},
      {file_name_candidates("trailing.", 1), {"trailing (2).", "trailing (1700000000123)."}},
      {file_name_candidates("two..dots", 1), {"two. (2).dots", "two. (1700000000123).dots"}},
      {folder_name_candidates("photos.2024", 1),
       {"photos.2024 (2)", "photos.2024 (1700000000123)"}},
      {file_name_candidates("zero", 0), {"zero (1700000000123)"}},
  };
  for (auto& c : cases) EXPECT_EQ(all_candidates(c.candidates, clock), c.expected);
}

TEST(KeepBothCandidates, ALimitOfAHundredGivesOneHundredAndOneCandidates) {
  const FixedClock clock(5);
  auto names = all_candidates(file_name_candidates("a.txt", 100), clock);
  ASSERT_EQ(names.size(), 101u);
  EXPECT_EQ(names[0], "a (2).txt");
  EXPECT_EQ(names[99], "a (101).txt");
  EXPECT_EQ(names[100], "a (5).txt");
  // A clock before 1970 is held at zero, so -20 gives (0) and no minus sign reaches the name.
  const FixedClock before_1970(-20);
  EXPECT_EQ(all_candidates(file_name_candidates("a.txt", 0), before_1970),
            std::vector<std::string>{"a (0).txt"});
}

TEST(UnusedLocalPath, TakesTheFirstFreeCandidate) {
  TempDir dir;
  write_file(dir / "report.pdf", "");
  write_file(dir / "report (2).pdf", "");
  EXPECT_EQ(unused_local_file_path(dir / "report.pdf"), dir / "report (3).pdf");
}

TEST(UnusedLocalPath, AfterAThousandComesTheTimestamp) {
  TempDir dir;
  write_file(dir / "report.pdf", "");
  for (int n = 2; n <= 1000; ++n) write_file(dir / fmt::format("report ({}).pdf", n), "");
  const int64_t before = system_clock().now_unix_millis();
  auto path = unused_local_file_path(dir / "report.pdf");
  ASSERT_TRUE(path);
  const std::string name = path->filename();
  ASSERT_TRUE(name.starts_with("report (") && name.ends_with(").pdf")) << name;
  // The prefix is 8 characters and the ending 5, so dropping 13 leaves just the digits. A numbered
  // name such as (1001) would parse too, but fail the lower bound.
  const int64_t millis = std::stoll(name.substr(8, name.size() - 13));
  EXPECT_GE(millis, before);
  EXPECT_LE(millis, system_clock().now_unix_millis());
}

TEST(DetectLocalConflict, DescribesBothSidesAndTheSameEntry) {
  TempDir dir;
  write_file(dir / "a/x.txt", "12345");
  write_file(dir / "b/x.txt", "12");
  fs::create_directory(dir / "b/folder");
  fs::create_symlink(dir / "a/x.txt", dir / "b/link.txt");

  EXPECT_FALSE(detect_local_conflict(dir / "a/x.txt", dir / "b/none.txt"));
  auto conflict = detect_local_conflict(dir / "a/x.txt", dir / "b/x.txt");
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->source_path, (dir / "a/x.txt").string());
  EXPECT_EQ(conflict->destination_path, (dir / "b/x.txt").string());
  EXPECT_EQ(conflict->source_size, 5u);
  EXPECT_EQ(conflict->destination_size, 2u);
  EXPECT_GT(conflict->source_modified, 0);
  EXPECT_TRUE(conflict->can_replace);
  EXPECT_FALSE(conflict->is_folder);

  // The destination is a folder here, yet is_folder stays false because the source is a file.
  auto onto_folder = detect_local_conflict(dir / "a/x.txt", dir / "b/folder");
  ASSERT_TRUE(onto_folder);
  EXPECT_FALSE(onto_folder->is_folder);
  // Another spelling of the source path, or a link to it, is still the same entry, so replacing is
  // ruled out.
  EXPECT_FALSE(detect_local_conflict(dir / "a/x.txt", dir / "a/./x.txt")->can_replace);
  EXPECT_FALSE(detect_local_conflict(dir / "a/x.txt", dir / "b/link.txt")->can_replace);

  // A missing source still conflicts with an existing destination; its size and time are reported
  // as zero.
  auto unreadable = detect_local_conflict(dir / "a/gone.txt", dir / "b/x.txt");
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->source_size, 0u);
  EXPECT_EQ(unreadable->source_modified, 0);
}

}  // namespace
}  // namespace kendrivel::operations
