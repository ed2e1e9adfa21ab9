// The file watcher on real folders with real inotify: the "file-changes" payloads of touch, rm,
// mkdir and mv; hidden, ignored and bundle paths; one notifier per source; unwatching; lost
// changes asking for a rescan; a watch kept while it sees every change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <latch>
#include <set>
#include <string>
#include <thread>

#include "indexer/watcher.h"
#include "models/event_names.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kendrivel::indexer {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr int64_t kSource = 7;
// Longer than the debounce, so a batch that was going to come has come.
constexpr auto kSettle = kWatchDebounce * 3;

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

Json change(const std::string& type, const fs::path& path) {
  return Json{{"folderId", kSource}, {"changeType", type}, {"path", path.string()}};
}

// Every change of every "file-changes" event so far.
std::vector<Json> all_changes(const RecordingEventSink& events) {
  std::vector<Json> changes;
  for (const Json& payload : events.payloads_of(models::kFileChangesEvent)) {
    EXPECT_EQ(payload["folderId"], kSource);
    for (const Json& c : payload["changes"]) changes.push_back(c);
  }
  return changes;
}

// Waits until the change has been reported.
bool wait_for_change(const RecordingEventSink& events, const Json& expected,
                     std::chrono::milliseconds timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto changes = all_changes(events);
    if (std::ranges::find(changes, expected) != changes.end()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class FileWatcherTest : public ::testing::Test {
 protected:
  void watch(const std::vector<std::string>& patterns = {}) {
    auto watched = watcher_.watch_source(kSource, root_.path().string(), patterns);
    ASSERT_TRUE(watched) << watched.error().message();
  }

  // Makes a change that is always reported and waits for it: everything done before it has
  // been handled by then.
  void sync_with_marker() {
    static int n = 0;
    fs::path marker = root_ / ("marker" + std::to_string(++n));
    sh("touch " + quoted(marker));
    ASSERT_TRUE(wait_for_change(events_, change("modified", marker)));
  }

  TempDir root_;
  RecordingEventSink events_;
  BlockingPool pool_;
  FileWatcher watcher_{events_, pool_};
};

TEST_F(FileWatcherTest, ReportsTouchRmMkdirAndMvWithTheirChangeTypes) {
  sh("touch " + quoted(root_ / "old.txt") + " " + quoted(root_ / "gone.txt"));
  watch();
  sh("touch " + quoted(root_ / "a.txt"));
  sh("mkdir " + quoted(root_ / "sub"));
  sh("rm " + quoted(root_ / "gone.txt"));
  sh("mv " + quoted(root_ / "old.txt") + " " + quoted(root_ / "sub/new.txt"));
  EXPECT_TRUE(wait_for_change(events_, change("modified", root_ / "a.txt")));
  EXPECT_TRUE(wait_for_change(events_, change("dir_created", root_ / "sub")));
  EXPECT_TRUE(wait_for_change(events_, change("deleted", root_ / "gone.txt")));
  EXPECT_TRUE(wait_for_change(events_, change("deleted", root_ / "old.txt")));
  EXPECT_TRUE(wait_for_change(events_, change("modified", root_ / "sub/new.txt")));
  // Each payload lists the source and its changes, in this key order.
  Json payload = events_.payloads_of(models::kFileChangesEvent).front();
  std::vector<std::string> keys, change_keys;
  for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
  for (auto it = payload["changes"][0].begin(); it != payload["changes"][0].end(); ++it) {
    change_keys.push_back(it.key());
  }
  EXPECT_THAT(keys, ElementsAre("folderId", "changes"));
  EXPECT_THAT(change_keys, ElementsAre("folderId", "changeType", "path"));
}

TEST_F(FileWatcherTest, HiddenAndIgnoredPathsAreDroppedButOnlyTheChangedItemIsTested) {
  sh("mkdir -p " + quoted(root_ / ".config") + " " + quoted(root_ / "build"));
  watch({"*.tmp", "build/", "[unclosed"});
  sh("touch " + quoted(root_ / ".hidden") + " " + quoted(root_ / "x.TMP") + " " +
     quoted(root_ / "build/out.o") + " " + quoted(root_ / ".config/settings.ini"));
  sh("mkdir " + quoted(root_ / "sub") + " && mkdir " + quoted(root_ / "sub/build"));
  sync_with_marker();
  std::vector<std::string> paths;
  for (const Json& c : all_changes(events_)) paths.push_back(c["path"]);
  EXPECT_THAT(paths, ::testing::UnorderedElementsAre((root_ / "build/out.o").string(),
                                                     (root_ / ".config/settings.ini").string(),
                                                     (root_ / "sub").string(),
                                                     (root_ / "marker1").string()));

  // A deleted folder can no longer be read as one, so a folders-only pattern does not drop it.
  sh("rmdir " + quoted(root_ / "sub/build"));
  EXPECT_TRUE(wait_for_change(events_, change("deleted", root_ / "sub/build")));
}

TEST_F(FileWatcherTest, ChangesInsideABundleAreFoldedIntoOneChangeOfTheBundle) {
  sh("mkdir -p " + quoted(root_ / "Tool.app/Contents"));
  watch();
  sh("cd " + quoted(root_ / "Tool.app/Contents") + " && touch a b c");
  ASSERT_TRUE(wait_for_change(events_, change("modified", root_ / "Tool.app")));
  std::this_thread::sleep_for(kSettle);
  EXPECT_THAT(all_changes(events_), ElementsAre(change("modified", root_ / "Tool.app")));

  // The bundle itself changing is not folded: the search starts at the parent.
  events_.clear();
  sh("touch " + quoted(root_ / "Tool.app"));
  EXPECT_TRUE(wait_for_change(events_, change("dir_created", root_ / "Tool.app")));
}

TEST_F(FileWatcherTest, ABundleAboveTheSourceFolderFoldsItsChangesToo) {
  fs::path inside = root_ / "Outer.app/src";
  fs::create_directories(inside);
  ASSERT_TRUE(watcher_.watch_source(kSource, inside.string(), {}));
  sh("touch " + quoted(inside / "f.txt"));
  EXPECT_TRUE(wait_for_change(events_, change("modified", root_ / "Outer.app")));
}

TEST_F(FileWatcherTest, ASecondWatchKeepsOneNotifierAndUnwatchStopsTheEvents) {
  watch();
  watch();
  sh("touch " + quoted(root_ / "once.txt"));
  ASSERT_TRUE(wait_for_change(events_, change("modified", root_ / "once.txt")));
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(events_.payloads_of(models::kFileChangesEvent).size(), 1u);

  watcher_.unwatch_source(kSource);
  watcher_.unwatch_source(kSource);  // not watched any more: nothing happens
  sh("touch " + quoted(root_ / "unseen.txt"));
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(events_.payloads_of(models::kFileChangesEvent).size(), 1u);
}

// The inotify instances of this process by descriptor: a watch made again is a new one.
std::set<int> inotify_instances() {
  std::set<int> descriptors;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code gone;
    if (fs::read_symlink(entry.path(), gone).string() == "anon_inode:inotify") {
      descriptors.insert(std::stoi(entry.path().filename().string()));
    }
  }
  return descriptors;
}

TEST_F(FileWatcherTest, AWatchThatSeesEveryChangeIsKeptUnlessItsPatternsChange) {
  watch();
  const std::set<int> first = inotify_instances();
  watch();
  EXPECT_EQ(inotify_instances(), first) << "the same folder and patterns keep their watch";
  watch({"*.tmp"});
  std::set<int> made;
  std::ranges::set_difference(inotify_instances(), first, std::inserter(made, made.end()));
  EXPECT_EQ(made.size(), 1u) << "other patterns make the watch again";
  sh("touch " + quoted(root_ / "kept.txt") + " " + quoted(root_ / "left.tmp"));
  sync_with_marker();
  EXPECT_THAT(all_changes(events_), ::testing::Contains(change("modified", root_ / "kept.txt")));
  EXPECT_THAT(all_changes(events_),
              ::testing::Not(::testing::Contains(change("modified", root_ / "left.tmp"))));
}

TEST_F(FileWatcherTest, ASourceFolderReplacedByAnotherIsWatchedAgain) {
  watch();
  TempDir outside;
  fs::rename(root_.path(), outside / "old");
  fs::create_directories(root_.path());
  // The move is the old watch's only event: once it is reported, the watch has seen it.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (events_.payloads_of(models::kFileChangesEvent).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(events_.payloads_of(models::kFileChangesEvent).empty());
  watch();
  sh("touch " + quoted(root_ / "in-the-new-folder.txt"));
  EXPECT_TRUE(wait_for_change(events_, change("modified", root_ / "in-the-new-folder.txt")));
}

TEST_F(FileWatcherTest, AFailedWatchLeavesTheEarlierWatchInPlace) {
  watch();
  auto failed = watcher_.watch_source(kSource, (root_ / "missing").string(), {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "Failed to watch " + (root_ / "missing").string() + ": No such file or directory");
  sh("touch " + quoted(root_ / "still.txt"));
  EXPECT_TRUE(wait_for_change(events_, change("modified", root_ / "still.txt")));
}

// Holds the first emission until released, so that the notifier's thread stops reading.
class BlockingSink final : public EventSink {
 public:
  void emit(std::string_view, const Json&) override {
    if (!first_.exchange(false)) return;
    holding_ = true;
    release_.wait();
  }
  // Answers whether the first event's handler came to wait inside the sink in time.
  bool wait_until_holding() {
    return testing::wait_until([&] { return holding_.load(); }, 30s);
  }
  void release() { release_.count_down(); }

 private:
  std::atomic<bool> first_ = true;
  std::atomic<bool> holding_ = false;
  std::latch release_{1};
};

TEST(FileWatcherOverflowTest, LostChangesAskForARescanOfTheSource) {
  TempDir root;
  BlockingSink events;
  std::atomic<int64_t> rescanned = 0;
  {
    BlockingPool pool;
    FileWatcher watcher(events, pool, [&](int64_t id) { rescanned = id; });
    ASSERT_TRUE(watcher.watch_source(kSource, root.path().string(), {}));
    sh("touch " + quoted(root / "first"));
    const bool holding = events.wait_until_holding();
    if (!holding) events.release();
    ASSERT_TRUE(holding) << "the first change never reached the sink";
    // More events than the kernel queues by default (16384).
    sh("cd " + quoted(root.path()) + " && seq 20000 | xargs touch");
    events.release();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (rescanned == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    watcher.unwatch_source(kSource);
  }
  EXPECT_EQ(rescanned.load(), kSource);
}

}  // namespace
}  // namespace kendrivel::indexer
