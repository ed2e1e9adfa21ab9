// The inotify change notifier on real folders: batches, folders that appear (and what they
// already hold), folders moved in and out, the kernel queue overflowing, stopping while a batch
// is handled, and the system's watch limit; when the notifier no longer sees every change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/change_notifier.h"
#include "support/capability.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kendrivel::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;
namespace fs = std::filesystem;

// Handed to each watch made here. The stop test also sleeps three times this, 300 ms, so that a
// batch that should not come has time to show itself.
constexpr auto kDebounce = 100ms;

// Keeps every batch the notifier hands over.
class Collector {
 public:
  // The callback holds a pointer to this Collector, which therefore has to outlive the notifier.
  // In the fixture's tests the notifier is a local of the test body and is destroyed before the
  // fixture's members.
  ChangeHandler handler() {
    return [this](Result<ChangeBatch> batch) {
      std::lock_guard lock(mutex_);
      if (batch) {
        batches_.push_back(std::move(*batch));
      } else {
        errors_.push_back(batch.error().message());
      }
      changed_.notify_all();
    };
  }

  // Waits until some batch names the path; answers whether one did.
  bool wait_for_path(const fs::path& path, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first sleep and batches are never dropped, so a path
    // reported earlier satisfies the wait at once. To wait for a second change, wait for a path
    // not yet seen.
    return changed_.wait_for(lock, timeout, [&] {
      return std::ranges::any_of(batches_, [&](const ChangeBatch& b) {
        return std::ranges::find(b.paths, path.string()) != b.paths.end();
      });
    });
  }

  bool wait_for_overflow(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return std::ranges::any_of(batches_, [](const ChangeBatch& b) { return b.overflowed; });
    });
  }

  // Joins the batches without removing duplicates: a path named in two batches is listed twice,
  // which lets a test count how often it was reported.
  std::vector<std::string> all_paths() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    for (const auto& batch : batches_)
      paths.insert(paths.end(), batch.paths.begin(), batch.paths.end());
    return paths;
  }

  size_t batch_count() {
    std::lock_guard lock(mutex_);
    return batches_.size();
  }

 private:
  std::mutex mutex_;  // guards batches_ and errors_
  std::condition_variable changed_;
  std::vector<ChangeBatch> batches_;
  std::vector<std::string> errors_;
};

// Appending creates a missing file and adds a byte to an existing one, so every call is a real
// change.
void touch(const fs::path& path) { std::ofstream(path, std::ios::app) << "x"; }

class ChangeNotifierTest : public ::testing::Test {
 protected:
  std::unique_ptr<ChangeNotifier> watch_root() {
    auto notifier = ChangeNotifier::watch(pool_, root_.path(), kDebounce, collector_.handler());
    EXPECT_TRUE(notifier) << notifier.error().message();
    return notifier ? std::move(*notifier) : nullptr;
  }

  TempDir root_;
  Collector collector_;
  // Declared last and so destroyed first, while the collector that handlers write to and the
  // watched folder still exist.
  BlockingPool pool_;
};

TEST_F(ChangeNotifierTest, ReportsEachChangedPathOnceInABatch) {
  fs::create_directories(root_ / "docs/deep");
  auto notifier = watch_root();
  for (int i = 0; i < 5; ++i) touch(root_ / "docs/deep/a.txt");
  touch(root_ / "b.txt");
  ASSERT_TRUE(collector_.wait_for_path(root_ / "docs/deep/a.txt"));
  ASSERT_TRUE(collector_.wait_for_path(root_ / "b.txt"));
  auto paths = collector_.all_paths();
  // Five appends raise many inotify events for the file, but they fall within one debounce and are
  // merged into a single entry.
  EXPECT_EQ(std::ranges::count(paths, (root_ / "docs/deep/a.txt").string()), 1);

  fs::remove(root_ / "b.txt");
  fs::rename(root_ / "docs/deep/a.txt", root_ / "docs/c.txt");
  // Waits for c.txt because b.txt is already in an earlier batch and would end the wait at once.
  // The rename comes after the removal, so its report means the removal was reported too: b.txt
  // then counts 2, once for its creation and once for its removal.
  ASSERT_TRUE(collector_.wait_for_path(root_ / "docs/c.txt"));
  EXPECT_EQ(std::ranges::count(collector_.all_paths(), (root_ / "b.txt").string()), 2);
}

TEST_F(ChangeNotifierTest, FoldersThatAppearAreWatchedAndWhatTheyAlreadyHoldIsReported) {
  auto notifier = watch_root();
  // Created faster than the notifier can add its watches: the listing after each watch finds them.
  fs::create_directories(root_ / "new/a/b");
  touch(root_ / "new/a/b/early.txt");
  ASSERT_TRUE(collector_.wait_for_path(root_ / "new/a/b/early.txt"));
  // The early file may have been found by listing the new folder; this one comes after that report
  // and has to arrive through the folder's own watch.
  touch(root_ / "new/a/b/later.txt");
  EXPECT_TRUE(collector_.wait_for_path(root_ / "new/a/b/later.txt"));
}

TEST_F(ChangeNotifierTest, FoldersMovedInAreFollowedAndFoldersMovedOutAreNot) {
  TempDir outside;
  fs::create_directories(outside / "incoming/sub");
  touch(outside / "incoming/sub/held.txt");
  fs::create_directories(root_ / "leaving");
  auto notifier = watch_root();

  // The kernel reports only the moved folder itself. held.txt came along inside it without an
  // event, so it is named only if the notifier walks what was moved in.
  fs::rename(outside / "incoming", root_ / "incoming");
  ASSERT_TRUE(collector_.wait_for_path(root_ / "incoming/sub/held.txt"));
  touch(root_ / "incoming/sub/after.txt");
  ASSERT_TRUE(collector_.wait_for_path(root_ / "incoming/sub/after.txt"));

  // An inotify watch stays with the folder, not its path, so the watch on a folder that left the
  // tree has to be dropped or gone.txt would still be reported.
  fs::rename(root_ / "leaving", outside / "leaving");
  ASSERT_TRUE(collector_.wait_for_path(root_ / "leaving"));
  touch(outside / "leaving/gone.txt");
  // A change made after gone.txt: once it is reported, an event for gone.txt would have been seen
  // as well, so its absence means something.
  touch(root_ / "marker.txt");
  ASSERT_TRUE(collector_.wait_for_path(root_ / "marker.txt"));
  for (const auto& path : collector_.all_paths()) EXPECT_THAT(path, Not(HasSubstr("gone.txt")));
  EXPECT_TRUE(notifier->complete()) << "folders moved in and out hide no change";
}

TEST_F(ChangeNotifierTest, AFolderRenamedInsideTheTreeReportsItsChangesUnderItsNewPath) {
  fs::create_directories(root_ / "before/sub/deep");
  fs::create_directories(root_ / "other");
  auto notifier = watch_root();

  // The subfolders raise no events of their own when a parent is renamed, yet the paths kept for
  // their watches have to change with it.
  fs::rename(root_ / "before", root_ / "other/after");
  ASSERT_TRUE(collector_.wait_for_path(root_ / "other/after/sub/deep"));
  touch(root_ / "other/after/sub/deep/new.txt");
  ASSERT_TRUE(collector_.wait_for_path(root_ / "other/after/sub/deep/new.txt"));
  // Its old place, made again, is watched as a folder of its own.
  fs::create_directories(root_ / "before/sub");
  touch(root_ / "before/sub/again.txt");
  ASSERT_TRUE(collector_.wait_for_path(root_ / "before/sub/again.txt"));
  // The folder made again under the old name has no deep subfolder, so any such path could come
  // only from a watch that kept its old name.
  for (const auto& path : collector_.all_paths()) {
    EXPECT_THAT(path, Not(HasSubstr("before/sub/deep"))) << "a path under the folder's old name";
  }
  EXPECT_TRUE(notifier->complete());
}

TEST_F(ChangeNotifierTest, TheWatchedFolderMovedOrRemovedLeavesTheNotifierIncomplete) {
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
      {"moved", [&](const fs::path& tree) { fs::rename(tree, root_ / "moved"); }},
      {"removed", [](const fs::path& tree) { fs::remove_all(tree); }},
  };
  for (const auto& [what, change] : cases) {
    SCOPED_TRACE(what);
    const fs::path tree = root_ / ("tree-" + what);
    fs::create_directories(tree / "sub");
    auto notifier = ChangeNotifier::watch(pool_, tree, kDebounce, collector_.handler());
    ASSERT_TRUE(notifier) << notifier.error().message();
    EXPECT_TRUE((*notifier)->complete());
    change(tree);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The notifier learns of the change on another thread, so the flag is polled until it turns
    // false or five seconds have passed.
    while ((*notifier)->complete() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE((*notifier)->complete());
  }
}

TEST_F(ChangeNotifierTest, AnOverflowingKernelQueueIsReported) {
  std::latch release(1);
  std::atomic<bool> first = true;
  std::atomic<bool> holding = false;
  auto notifier = ChangeNotifier::watch(pool_, root_.path(), kDebounce, [&](Result<ChangeBatch> b) {
    if (first.exchange(false)) {  // hold the loop so the kernel queue fills up
      holding = true;
      release.wait();
    }
    collector_.handler()(std::move(b));
  });
  ASSERT_TRUE(notifier) << notifier.error().message();
  touch(root_ / "first.txt");
  // The files must not be created until the handler is held, or the loop could drain the queue as
  // it fills. On a timeout the latch is opened before FAIL returns, so a handler that arrives late
  // does not block forever.
  if (!testing::wait_until([&] { return holding.load(); }, 30s)) {
    release.count_down();
    FAIL() << "the first change never reached the handler";
  }
  // More events than the kernel queues by default (16384).
  for (int i = 0; i < 20000; ++i) std::ofstream(root_ / ("f" + std::to_string(i)));
  // The loop is still held in the handler and has not read the overflow event, so nothing has told
  // the notifier of a loss yet.
  EXPECT_TRUE((*notifier)->complete());
  release.count_down();
  EXPECT_TRUE(collector_.wait_for_overflow());
  EXPECT_FALSE((*notifier)->complete()) << "the dropped changes are seen only by a new walk";
}

TEST_F(ChangeNotifierTest, StopReturnsAtOnceWhileABatchIsHandledAndNothingFollows) {
  std::latch in_handler(1);
  std::latch release(1);
  std::atomic<int> calls = 0;
  auto notifier = ChangeNotifier::watch(pool_, root_.path(), kDebounce, [&](Result<ChangeBatch>) {
    // Only the first call blocks. A later one would just raise the count, which the last check
    // compares with 1.
    if (calls.fetch_add(1) == 0) {
      in_handler.count_down();
      release.wait();
    }
  });
  ASSERT_TRUE(notifier) << notifier.error().message();
  touch(root_ / "a.txt");
  in_handler.wait();
  // This change happens while the first batch is being handled, so it would make a second batch if
  // stop did not prevent it.
  touch(root_ / "b.txt");
  // Returns while the handler still waits: the test lets it go only after.
  auto stopped = std::async(std::launch::async, [&] {
    (*notifier)->stop();
    notifier->reset();
  });
  // The wait has a limit and the latch is opened whatever the outcome. If stop did wait for the
  // handler, the test fails instead of hanging, because stop can then finish and the thread can be
  // joined.
  const bool returned = stopped.wait_for(60s) == std::future_status::ready;
  release.count_down();
  stopped.wait();
  EXPECT_TRUE(returned) << "stop waited for the handler";
  std::this_thread::sleep_for(kDebounce * 3);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(ChangeNotifierTest, AFolderThatCannotBeWatchedFailsWithTheCause) {
  auto missing = ChangeNotifier::watch(pool_, root_ / "missing", kDebounce, collector_.handler());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Failed to watch " + (root_ / "missing").string() + ": No such file or directory");
  touch(root_ / "file");
  auto file = ChangeNotifier::watch(pool_, root_ / "file", kDebounce, collector_.handler());
  ASSERT_FALSE(file);
  EXPECT_THAT(file.error().message(), HasSubstr("Not a directory"));
}

// Runs body in a child process inside a new user namespace whose inotify watch limit is
// `limit`; the limit of a user namespace can be set by its own root. The body's text comes back.
std::string in_namespace_with_watch_limit(int limit, const std::function<std::string()>& body) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  // Read before unshare: inside a new user namespace without a map, getuid and getgid return the
  // overflow ids and not the real ones.
  uid_t uid = getuid();
  gid_t gid = getgid();
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    auto write_file = [](const char* path, const std::string& text) {
      std::ofstream file(path);
      file << text;
      file.close();
      return !file.fail();
    };
    std::string result;
    if (unshare(CLONE_NEWUSER) != 0) {
      // The kernel lets an unprivileged process write gid_map only after setgroups is denied, so
      // this comes first. A map such as "0 1000 1" makes the single outside id 1000 root inside,
      // which is what allows the limit to be set.
      result = "SKIP: no user namespaces";
    } else if (!write_file("/proc/self/setgroups", "deny") ||
               !write_file("/proc/self/uid_map", fmt::format("0 {} 1", uid)) ||
               !write_file("/proc/self/gid_map", fmt::format("0 {} 1", gid)) ||
               !write_file("/proc/sys/user/max_inotify_watches", std::to_string(limit))) {
      result = "SKIP: cannot set the namespace's watch limit";
    } else {
      result = body();
    }
    [[maybe_unused]] auto n = write(out[1], result.data(), result.size());
    // Leaves without running destructors or exit handlers, which belong to the parent's copies of
    // the fixture and of gtest.
    _exit(0);
  }
  // With the parent's own write end open, the read loop below would never see the end of the pipe.
  close(out[1]);
  std::string text;
  char buffer[512];
  // Reads to the end before waitpid, so a child with more text than the pipe holds is not stuck in
  // write while the parent waits for it.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return text;
}

TEST_F(ChangeNotifierTest, TheWatchLimitIsReportedWithTheSettingToRaise) {
  for (int i = 0; i < 8; ++i) fs::create_directories(root_ / ("d" + std::to_string(i)));
  std::string text = in_namespace_with_watch_limit(4, [&] {
    // A pool made inside the child: fork copies only the calling thread, so workers of the
    // fixture's pool would not exist here. The root and its eight folders need nine watches where
    // four are allowed.
    BlockingPool pool;
    auto notifier =
        ChangeNotifier::watch(pool, root_.path(), kDebounce, [](Result<ChangeBatch>) {});
    return notifier ? std::string("watched") : notifier.error().message();
  });
  REQUIRE_CAPABILITY(!text.starts_with("SKIP")) << text;
  EXPECT_THAT(text, HasSubstr("the system's limit of inotify watches is reached"));
  EXPECT_THAT(text, HasSubstr("fs.inotify.max_user_watches"));
}

TEST_F(ChangeNotifierTest, AFolderThatAppearsPastTheWatchLimitLeavesTheNotifierIncomplete) {
  fs::create_directories(root_ / "d0");
  // The root and d0 take two watches of three: d1 takes the last, d2 finds none.
  std::string text = in_namespace_with_watch_limit(3, [&] {
    BlockingPool pool;
    Collector collector;
    auto notifier = ChangeNotifier::watch(pool, root_.path(), kDebounce, collector.handler());
    if (!notifier) return notifier.error().message();
    const bool complete_before = (*notifier)->complete();
    fs::create_directories(root_ / "d1");
    fs::create_directories(root_ / "d2");
    touch(root_ / "marker");
    // The marker is made after d1 and d2, so its report shows that the notifier has already dealt
    // with both and complete() can be read.
    if (!collector.wait_for_path(root_ / "marker")) return std::string("no marker");
    return fmt::format("complete before: {}, after: {}", complete_before,
                       (*notifier)->complete());
  });
  REQUIRE_CAPABILITY(!text.starts_with("SKIP")) << text;
  EXPECT_EQ(text, "complete before: true, after: false");
}

}  // namespace
}  // namespace kendrivel::platform
