/*
 * Runs walk_chunked over real folder trees in temporary directories and checks the entries, chunk
 * sizes, folders and counters that come back. Many tests go through walk(), which gathers all
 * chunks into one WalkResult; those on cancelling, closed queues and progress reports pass a
 * consumer of their own. Entries may arrive in any order, so the checks compare sets, look up
 * names or expect a single entry. The last two tests form a pair: one locks folders and starts
 * this same program again as another user, and the other, running in that child, prints the counts
 * that the first looks for.
 */
#include "indexer/walker.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "indexer/indexing_progress.h"
#include "models/event_names.h"
#include "support/capability.h"
#include "support/temp_dir.h"

namespace kendrivel::indexer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Chunk sizes are kept beside the entries because joining the chunks into one list loses their
// boundaries.
struct WalkResult {
  std::vector<size_t> chunk_sizes;
  std::vector<WalkEntry> entries;
  WalkSummary summary;
};

// The consumer appends to `result` without a lock, so it relies on walk_chunked making one call at
// a time. The default token is never cancelled.
WalkResult walk(const fs::path& root, WalkOptions options = {},
                const CancellationToken& cancel = {}) {
  WalkResult result;
  auto summary = walk_chunked(
      options, root.string(), kWalkChunkSize,
      [&](std::vector<WalkEntry> chunk) -> Status {
        result.chunk_sizes.push_back(chunk.size());
        for (auto& e : chunk) result.entries.push_back(std::move(e));
        return {};
      },
      cancel);
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a failed
  // walk the caller gets the chunks delivered so far and a default summary.
  EXPECT_TRUE(summary.has_value()) << (summary ? "" : summary.error().message());
  if (summary) result.summary = std::move(*summary);
  return result;
}

// Strips the root and its slash, so with root "/tmp/x" the path "/tmp/x/src/main.cpp" becomes
// "src/main.cpp". Every path must lie below the root. A set hides duplicates, so a file reported
// twice would not show here.
std::set<std::string> relative_paths(const WalkResult& result, const fs::path& root) {
  std::set<std::string> paths;
  std::string prefix = root.string() + "/";
  for (const WalkEntry& e : result.entries) paths.insert(e.path.substr(prefix.size()));
  return paths;
}

// Folders are addressed by index from 0 to size() - 1, and path() gives the full path, which is
// then cut as in relative_paths.
std::set<std::string> folder_paths(const WalkResult& result, const fs::path& root) {
  std::set<std::string> paths;
  std::string prefix = root.string() + "/";
  const WalkFolders& folders = result.summary.folders;
  for (uint32_t folder = 0; folder < folders.size(); ++folder) {
    paths.insert(folders.path(folder).substr(prefix.size()));
  }
  return paths;
}

// File names repeat between folders (d0/f0.txt, d250/f0.txt), so only the path tells such files
// apart.
void fill_folder(const fs::path& dir, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    std::ofstream(dir / ("f" + std::to_string(i) + ".txt")) << "x";
  }
}

TEST(WalkChunked, HandsOverFullChunksAndTheRest) {
  struct Case {
    int files;
    std::vector<size_t> chunks;
  };
  // 2500 files leave a last chunk of 500. 2000 is an exact multiple and must not be followed by an
  // empty chunk, and with no files the consumer is not called at all.
  for (const Case& c : {Case{2500, {1000, 1000, 500}}, Case{2000, {1000, 1000}}, Case{0, {}}}) {
    TempDir dir;
    // Spread the files over folders so that several workers deliver at once.
    for (int i = 0; i < c.files; i += 250) fill_folder(dir / ("d" + std::to_string(i)), 250);
    fs::create_directories(dir / "empty" / "deeper");
    WalkResult result = walk(dir.path());
    EXPECT_EQ(result.chunk_sizes, c.chunks) << c.files << " files";
    EXPECT_EQ(result.summary.file_count, static_cast<uint64_t>(c.files));
    // For 2500 files this is 10 filled folders plus "empty" and "empty/deeper", 12 in all. Folders
    // without files count, the root does not.
    EXPECT_EQ(result.summary.folders.size(), static_cast<size_t>(c.files / 250 + 2));
    EXPECT_FALSE(folder_paths(result, dir.path()).contains(""));
    EXPECT_EQ(result.summary.skipped_count + result.summary.unclassified_count, 0u);
  }
}

TEST(WalkChunked, DerivesEntryFields) {
  TempDir dir;
  write_file(dir / "docs" / "Report.PDF", "12345");
  write_file(dir / "archive.TAR.GZ", "");
  write_file(dir / "ends-with-dot.", "");
  write_file(dir / "back\\slash.txt", "");
  // The second element is the modification time, in seconds and microseconds. With 0.9 s on top,
  // rounding would give 1700000001 instead of the expected 1700000000.
  struct timeval times[2] = {{1700000000, 0}, {1700000000, 900000}};
  ASSERT_EQ(utimes((dir / "docs" / "Report.PDF").c_str(), times), 0);

  WalkResult result = walk(dir.path());
  std::map<std::string, WalkEntry> by_name;
  for (const WalkEntry& e : result.entries) by_name[e.name] = e;
  // Checked before the lookups, since operator[] on the map would quietly add a blank entry for a
  // name that is absent.
  ASSERT_EQ(by_name.size(), 4u);

  const WalkEntry& report = by_name["Report.PDF"];
  EXPECT_EQ(report.path, (dir / "docs" / "Report.PDF").string());
  EXPECT_EQ(report.extension, "pdf");
  EXPECT_EQ(report.size, 5u);
  EXPECT_EQ(report.modified_at, 1700000000);  // the fraction is dropped
  EXPECT_FALSE(report.is_hidden);
  EXPECT_FALSE(report.is_bundle);
  EXPECT_EQ(by_name["archive.TAR.GZ"].extension, "gz");
  // The extension is present but empty here, unlike that of ".bashrc" in the next test, which has
  // none at all.
  EXPECT_EQ(by_name["ends-with-dot."].extension, "");
  // "\" is an ordinary character of a name here.
  EXPECT_EQ(by_name["back\\slash.txt"].path, (dir / "back\\slash.txt").string());
  EXPECT_EQ(folder_paths(result, dir.path()), std::set<std::string>{"docs"});
}

TEST(WalkChunked, HiddenEntriesFollowTheSetting) {
  TempDir dir;
  write_file(dir / ".bashrc", "");
  write_file(dir / ".git" / "config", "");
  write_file(dir / "visible.txt", "");

  // Leaving out the hidden folder ".git" also leaves out "config", whose own name is not hidden.
  WalkResult without = walk(dir.path(), {.ignore_patterns = {}, .index_hidden_files = false});
  EXPECT_EQ(relative_paths(without, dir.path()), std::set<std::string>{"visible.txt"});
  EXPECT_TRUE(without.summary.folders.empty());

  WalkResult with = walk(dir.path(), {.ignore_patterns = {}, .index_hidden_files = true});
  EXPECT_EQ(relative_paths(with, dir.path()),
            (std::set<std::string>{".bashrc", ".git/config", "visible.txt"}));
  for (const WalkEntry& e : with.entries) {
    if (e.name == ".bashrc") {
      EXPECT_TRUE(e.is_hidden);
      // The leading dot marks a hidden name and does not start an extension, so "bashrc" is not
      // taken for one.
      EXPECT_EQ(e.extension, std::nullopt);
    }
  }
  EXPECT_EQ(folder_paths(with, dir.path()), std::set<std::string>{".git"});
}

TEST(WalkChunked, IgnorePatternsLeaveOutEntriesAndTheirContents) {
  TempDir dir;
  write_file(dir / "a.tmp", "");
  write_file(dir / "keep.txt", "");
  write_file(dir / "src" / "node_modules" / "pkg" / "index.js", "");
  write_file(dir / "node_modules" / "x.js", "");
  write_file(dir / "src" / "main.cpp", "");
  // Ignore files are never read.
  write_file(dir / ".gitignore", "keep.txt\n");

  // "node_modules" matches by name at any depth, both at the root and under "src", and takes
  // "pkg/index.js" with it. "*.TMP" removes "a.tmp", so patterns ignore case.
  WalkResult result =
      walk(dir.path(), {.ignore_patterns = {"node_modules", "*.TMP"}, .index_hidden_files = true});
  EXPECT_EQ(relative_paths(result, dir.path()),
            (std::set<std::string>{".gitignore", "keep.txt", "src/main.cpp"}));
  // An ignored folder is missing from the folder list too, not just from the entries.
  EXPECT_EQ(folder_paths(result, dir.path()), std::set<std::string>{"src"});
}

TEST(WalkChunked, BundleIsOneEntryAndIsNotWalkedInto) {
  TempDir dir;
  // The suffix is in capitals to show that bundles are recognised whatever the case. The 13 bytes
  // inside do not count towards the bundle's size, which stays 0.
  write_file(dir / "Photos.APP" / "Contents" / "Info.plist", "lots of bytes");
  WalkResult result = walk(dir.path());
  ASSERT_EQ(result.entries.size(), 1u);
  const WalkEntry& bundle = result.entries[0];
  EXPECT_EQ(bundle.name, "Photos.APP");
  EXPECT_TRUE(bundle.is_bundle);
  EXPECT_EQ(bundle.size, 0u);
  EXPECT_EQ(bundle.extension, "app");
  EXPECT_TRUE(result.summary.folders.empty());
}

TEST(WalkChunked, RecordsLinksToFilesButNeverFollowsLinksToFolders) {
  TempDir dir;
  TempDir outside;
  write_file(outside / "target.bin", "0123456789");
  write_file(outside / "tree" / "inner.txt", "");
  struct timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
  // The target gets an old time while the link is created now, so the time check below shows which
  // of the two was read.
  ASSERT_EQ(utimes((outside / "target.bin").c_str(), times), 0);
  fs::create_symlink(outside / "target.bin", dir / "link.bin");
  fs::create_directory_symlink(outside / "tree", dir / "tree-link");
  fs::create_symlink(dir / "missing", dir / "dangling");

  WalkResult result = walk(dir.path());
  ASSERT_EQ(result.entries.size(), 1u);
  // The entry keeps the link's own path but takes size and time from the target: 10 bytes, not the
  // length of the path stored in the link.
  EXPECT_EQ(result.entries[0].path, (dir / "link.bin").string());
  EXPECT_EQ(result.entries[0].size, 10u);
  EXPECT_EQ(result.entries[0].modified_at, 1600000000);
  EXPECT_TRUE(result.summary.folders.empty());
  // The dangling link and the link to a folder are left out on purpose and must not raise either
  // counter.
  EXPECT_EQ(result.summary.skipped_count + result.summary.unclassified_count, 0u);
}

TEST(WalkChunked, NamesThatAreNotUtf8AreCountedNotCollapsed) {
  TempDir dir;
  // The bytes 0xFF and 0xFE never occur in UTF-8. If each were swapped for a replacement
  // character, both files would end up with the same name.
  write_file(dir / "bad\xff", "");
  write_file(dir / "bad\xfe", "");
  write_file(dir / "folder\xff" / "inside.txt", "");
  write_file(dir / "good.txt", "");
  WalkResult result = walk(dir.path());
  EXPECT_EQ(relative_paths(result, dir.path()), std::set<std::string>{"good.txt"});
  // Two files and one folder. The folder is not entered, so "inside.txt" adds nothing to the
  // count.
  EXPECT_EQ(result.summary.unclassified_count, 3u);
  EXPECT_EQ(result.summary.skipped_count, 0u);
}

TEST(WalkChunked, CancellationReturnsTheSummaryAndDropsTheUnfinishedChunk) {
  TempDir dir;
  for (int i = 0; i < 8; ++i) fill_folder(dir / ("d" + std::to_string(i)), 500);
  CancellationToken cancel;
  std::vector<size_t> chunks;
  auto summary = walk_chunked(
      {}, dir.path().string(), kWalkChunkSize,
      [&](std::vector<WalkEntry> chunk) -> Status {
        chunks.push_back(chunk.size());
        // Cancels from inside the first delivery. Of the 4000 files only these 1000 are handed
        // over, and file_count leaves out entries gathered for the next chunk. Cancellation is a
        // normal end with a summary, not an error.
        cancel.cancel();
        return {};
      },
      cancel);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(chunks, std::vector<size_t>{1000});
  EXPECT_EQ(summary->file_count, 1000u);

  CancellationToken cancelled;
  cancelled.cancel();
  WalkResult none = walk(dir.path(), {}, cancelled);
  EXPECT_TRUE(none.chunk_sizes.empty());
  EXPECT_EQ(none.summary.file_count, 0u);
}

TEST(WalkChunked, ConsumerFailureEndsTheWalkWithItsText) {
  TempDir dir;
  // 3000 files are enough for a full chunk, so the consumer is sure to be called and to meet the
  // closed queue.
  for (int i = 0; i < 6; ++i) fill_folder(dir / ("d" + std::to_string(i)), 500);
  WalkChunkQueue queue(1);
  queue.close_receiver();  // the index run has gone
  auto summary = walk_chunked(
      {}, dir.path().string(), kWalkChunkSize,
      [&](std::vector<WalkEntry> chunk) { return forward_walk_chunk(queue, std::move(chunk)); },
      {});
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error().message(), "Channel closed");
}

TEST(WalkChunked, ForwardsChunksToARunThatReceivesWhileTheWalkGoesOn) {
  TempDir dir;
  for (int i = 0; i < 10; ++i) fill_folder(dir / ("d" + std::to_string(i)), 250);
  // With room for one chunk, the walk's three chunks (1000, 1000, 500) cannot all wait in the
  // queue, so the walk depends on the thread below taking them out.
  WalkChunkQueue queue(1);
  size_t received = 0;
  std::thread run([&] {
    while (auto chunk = queue.receive()) received += chunk->size();
  });
  auto summary = walk_chunked(
      {}, dir.path().string(), kWalkChunkSize,
      [&](std::vector<WalkEntry> chunk) { return forward_walk_chunk(queue, std::move(chunk)); },
      {});
  // Must come before join(): the thread's loop ends only when receive() returns nothing, and with
  // the senders still open it would wait forever. `received` is read after the join, so it needs
  // no lock.
  queue.close_senders();
  run.join();
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(received, 2500u);
}

TEST(EmitWalkProgress, GathersEntriesBeatsTheHeartbeatAndReports) {
  TempDir dir;
  fill_folder(dir / "a", 1200);
  RecordingEventSink events;
  std::vector<WalkEntry> all;
  std::atomic<uint64_t> heartbeat = 0;
  // The start lies 5 ms in the past so that the heartbeat can be expected to reach 5 even on an
  // instant walk. A plain count of the two chunks would stop at 2.
  WalkProgressContext context{
      all, heartbeat, std::chrono::steady_clock::now() - std::chrono::milliseconds(5), events, 42};
  auto summary = walk_chunked(
      {}, dir.path().string(), kWalkChunkSize,
      [&](std::vector<WalkEntry> chunk) { return emit_walk_progress(context, std::move(chunk)); },
      {});
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(all.size(), 1200u);
  EXPECT_GE(heartbeat.load(), 5u);
  auto payloads = events.payloads_of(models::kIndexingProgressEvent);
  // One report per chunk, 1000 and then 200 entries. The second carries the running total of 1200,
  // and as its dumped text is compared, the order of the keys matters too.
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[1].dump(),
            R"({"sourceId":42,"filesDiscovered":1200,"filesTotal":null,"isComplete":false,)"
            R"("error":null,"currentArchive":null})");
}

// Folders that may not be listed, seen by an unprivileged user: the walk is run in a child
// process under setpriv, which prints what it found on standard output.
constexpr const char* kChildRootVariable = "KENDRIVEL_TEST_UNPRIVILEGED_WALK_ROOT";

// In an ordinary run the variable is unset and the test skips itself; the test below sets it for
// the child.
TEST(WalkUnprivileged, ChildProcess) {
  const char* root = std::getenv(kChildRootVariable);
  if (root == nullptr) GTEST_SKIP() << "runs only as the child of UnreadableFoldersAreCounted";
  std::ostringstream log;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  // Has to happen before the walk so that its messages land in `log`. The sink is the locking
  // kind, as the walk's workers may log at the same time.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("walk", sink));
  WalkResult result = walk(root);
  std::string text = log.str();
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
      ++n;
    }
    return n;
  };
  // The parent searches for this line's exact text, so the format and the expected string there
  // must change together.
  std::printf("RESULT files=%zu skipped=%llu per_entry=%zu suppressed=%zu incomplete=%zu\n",
              result.entries.size(), static_cast<unsigned long long>(result.summary.skipped_count),
              count("cannot read entry"), count("suppressing further"), count("INCOMPLETE"));
}

TEST(WalkUnprivileged, UnreadableFoldersAreCountedAndLoggedWithinTheLimit) {
  REQUIRE_CAPABILITY(access("/usr/bin/setpriv", X_OK) == 0) << "setpriv is not installed";
  TempDir dir;
  // The child runs as user 65534 and has to list and enter this folder, or it would find nothing
  // at all.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  write_file(dir / "readable" / "a.txt", "");
  for (int i = 0; i < 52; ++i) {
    fs::path locked = dir / ("locked" + std::to_string(i));
    // Written before the permissions go, since a folder without them takes no new files from an
    // ordinary user.
    write_file(locked / "secret.txt", "");
    fs::permissions(locked, fs::perms::none);
  }
  // /proc/self/exe is resolved here, in this process; left to the shell command, it would name
  // another program. Error output is merged in so that a failing child's messages appear with the
  // assertion.
  std::string command = fmt::format(
      "{}=\"{}\" setpriv --reuid=65534 --regid=65534 --clear-groups {} "
      "--gtest_filter=WalkUnprivileged.ChildProcess 2>&1",
      kChildRootVariable, dir.path().string(), fs::read_symlink("/proc/self/exe").string());
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
  // The output is read to its end before pclose, which waits for the child and returns its exit
  // status; closing earlier could cut the child off while it still writes.
  ASSERT_EQ(pclose(child), 0) << output;
  // 52 unreadable folders: 50 messages, one notice, nothing for the 52nd; all 52 counted.
  EXPECT_NE(output.find("RESULT files=1 skipped=52 per_entry=50 suppressed=1 incomplete=1"),
            std::string::npos)
      << output;
}

}  // namespace
}  // namespace kendrivel::indexer
