#include "util/tray_tooltip.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kendrivel {
namespace {

constexpr const char* kSyncing = "Kendrivel - Syncing...";
constexpr const char* kIdle = "Kendrivel";

// Records what the icon is shown; removes itself when the test ends.
class ShownTooltips {
 public:
  ShownTooltips() {
    set_tray_tooltip_setter([this](const char* text) { add(text); });
  }
  ~ShownTooltips() { set_tray_tooltip_setter(nullptr); }

  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

  // The next "Syncing..." waits in the setter, as it does while the main thread is busy, until
  // `release`.
  void hold_next_syncing() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }

 private:
  void add(const char* text) {
    std::unique_lock lock(mutex_);
    if (hold_ && std::string(text) == kSyncing) {
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !hold_; });
    }
    texts_.emplace_back(text);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  bool holding_ = false;
  std::vector<std::string> texts_;
};

TEST(TrayTooltip, OverlappingRunsKeepSyncingUntilTheLastEnds) {
  ShownTooltips shown;
  update_tray_tooltip(true);
  update_tray_tooltip(true);
  update_tray_tooltip(false);
  EXPECT_EQ(shown.texts().back(), kSyncing);
  update_tray_tooltip(false);
  EXPECT_EQ(shown.texts().back(), kIdle);
  // An end without a start (a run that began before the icon existed) never goes below idle.
  update_tray_tooltip(false);
  update_tray_tooltip(true);
  EXPECT_EQ(shown.texts().back(), kSyncing);
  update_tray_tooltip(false);
  EXPECT_EQ(shown.texts().back(), kIdle);
}

TEST(TrayTooltip, AStartShownLateIsReplacedByTheEndThatOvertookIt) {
  ShownTooltips shown;
  shown.hold_next_syncing();
  std::thread run([] { update_tray_tooltip(true); });
  shown.wait_until_held();
  update_tray_tooltip(false);
  shown.release();
  run.join();
  EXPECT_EQ(shown.texts(), (std::vector<std::string>{kIdle, kSyncing, kIdle}));
}

}  // namespace
}  // namespace kendrivel
