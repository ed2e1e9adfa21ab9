// Shortcuts held on a private Xvfb display, pressed by xdotool as a user would press them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/global_shortcut.h"
#include "support/process.h"

namespace kendrivel::platform {
namespace {

using namespace std::chrono_literals;

// Counts the presses a handler saw; waits for a count.
class Presses {
 public:
  std::function<void()> handler() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  bool reach(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

void press(const std::string& keys) {
  testing::ChildProcess xdotool({"xdotool", "key", keys});
  ASSERT_EQ(xdotool.wait(10s), 0) << xdotool.stderr_text();
}

Shortcut shortcut(const char* text) {
  auto parsed = parse_shortcut(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Shortcut{});
}

class GlobalShortcutsPeer : public ::testing::Test {
 protected:
  std::unique_ptr<GlobalShortcuts> open() {
    auto opened = open_global_shortcuts();
    EXPECT_TRUE(opened) << opened.error().message();
    return opened ? std::move(*opened) : nullptr;
  }

  testing::XvfbServer display;
};

TEST_F(GlobalShortcutsPeer, EachPressRunsTheHandlerOfItsCombination) {
  auto shortcuts = open();
  ASSERT_NE(shortcuts, nullptr);
  Presses with_alt, without_alt;
  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("Control+Alt+Space"), with_alt.handler()));
  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("Control+Space"), without_alt.handler()));
  EXPECT_EQ(shortcuts->register_shortcut(shortcut("Ctrl+Option+Space"), [] {}).error().message(),
            "the shortcut is already registered");

  press("ctrl+alt+space");
  ASSERT_TRUE(with_alt.reach(1));
  press("ctrl+space");
  ASSERT_TRUE(without_alt.reach(1));
  // Caps Lock on does not change which combination was pressed.
  press("Caps_Lock");
  press("ctrl+alt+space");
  ASSERT_TRUE(with_alt.reach(2));
  press("Caps_Lock");
  // Presses arrive in order: the second handler ran once, the first twice.
  EXPECT_EQ(without_alt.count(), 1);

  // A released combination no longer reaches its handler, while the other one still does.
  shortcuts->unregister_shortcut(shortcut("Control+Space"));
  press("ctrl+space");
  press("ctrl+alt+space");
  ASSERT_TRUE(with_alt.reach(3));
  EXPECT_EQ(without_alt.count(), 1);
}

TEST_F(GlobalShortcutsPeer, ACombinationHeldByAnotherClientIsRefusedUntilItIsReleased) {
  auto holder = open();
  auto other = open();
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(other, nullptr);
  Presses held, taken;
  ASSERT_TRUE(holder->register_shortcut(shortcut("Control+Alt+Space"), held.handler()));
  auto refused = other->register_shortcut(shortcut("Control+Alt+Space"), taken.handler());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the key combination is held by another program");
  // The refusal let go of every part of the grab it had made: the holder still gets the press.
  press("ctrl+alt+space");
  ASSERT_TRUE(held.reach(1));

  // Once released, the other client can hold it; the server may see the release a moment
  // after the releasing client sent it.
  holder->unregister_shortcut(shortcut("Control+Alt+Space"));
  Status registered = fail("not tried");
  for (int i = 0; i < 200 && !registered; ++i) {
    registered = other->register_shortcut(shortcut("Control+Alt+Space"), taken.handler());
    if (!registered) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(registered) << registered.error().message();
  press("ctrl+alt+space");
  ASSERT_TRUE(taken.reach(1));
  EXPECT_EQ(held.count(), 1);
}

TEST_F(GlobalShortcutsPeer, AKeyThisKeyboardDoesNotHaveIsRefused) {
  auto shortcuts = open();
  ASSERT_NE(shortcuts, nullptr);
  auto refused = shortcuts->register_shortcut(shortcut("Control+F35"), [] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no key of this keyboard gives F35");
}

}  // namespace
}  // namespace kendrivel::platform
