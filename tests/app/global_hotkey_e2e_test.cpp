// The global hotkey of the real executable with its window, under a private Xvfb display: the
// hotkey set through the end-to-end bridge brings the hidden window back when xdotool presses
// it, and a hotkey that is no shortcut is refused while the one before keeps working.
#include <gtest/gtest.h>

#include "support/bridge_app.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x_windows.h"

namespace kendrivel {
namespace {

using namespace std::chrono_literals;
using testing::BridgeApp;

void press(const std::string& keys) {
  testing::ChildProcess xdotool({"xdotool", "key", keys});
  ASSERT_EQ(xdotool.wait(10s), 0) << xdotool.stderr_text();
}

class GlobalHotkeyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    app.emplace(KENDRIVEL_EXECUTABLE, dir.path(),
                testing::ChildProcess::Env{{"DISPLAY", xvfb.display()},
                                           {"KENDRIVEL_E2E_HEADLESS", std::nullopt}});
    display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    XSetErrorHandler(testing::ignore_x_errors);
    auto found = testing::wait_for_window(display, "Kendrivel", 30s);
    ASSERT_TRUE(found) << "no window titled Kendrivel";
    window = *found;
  }
  void TearDown() override {
    if (display != nullptr) XCloseDisplay(display);
    if (app) {
      EXPECT_EQ(app->stop(), 0);
    }
  }

  void hide() {
    testing::request_close(display, window);
    ASSERT_TRUE(testing::wait_for_map_state(display, window, IsUnmapped, 15s));
  }
  bool shown() { return testing::wait_for_map_state(display, window, IsViewable, 15s); }

  testing::XvfbServer xvfb;
  testing::TempDir dir;
  std::optional<BridgeApp> app;
  Display* display = nullptr;
  Window window = 0;
};

TEST_F(GlobalHotkeyEndToEnd, HotkeyShowsTheHiddenWindowAndAnUnparsableOneKeepsIt) {
  hide();
  EXPECT_EQ(app->result_of("set_global_hotkey",
                           {{"hotkey", {{"key", " "}, {"modifiers", {"ctrl", "alt"}}}}}),
            nullptr);
  press("ctrl+alt+space");
  EXPECT_TRUE(shown());

  const Json refused = app->invoke(
      "set_global_hotkey", {{"hotkey", {{"key", "NoSuchKey"}, {"modifiers", {"ctrl", "alt"}}}}});
  EXPECT_EQ(refused, (Json{{"ok", false},
                           {"error",
                            "Failed to parse shortcut 'Control+Alt+NoSuchKey': unknown key or "
                            "modifier 'NoSuchKey'"}}));
  // The definition is stored all the same; the hotkey in force is still the one before.
  EXPECT_EQ(app->result_of("get_global_hotkey", Json::object()),
            (Json{{"key", "NoSuchKey"}, {"modifiers", {"ctrl", "alt"}}}));
  hide();
  press("ctrl+alt+space");
  EXPECT_TRUE(shown());

  // A new hotkey replaces the old one.
  EXPECT_EQ(
      app->result_of("set_global_hotkey", {{"hotkey", {{"key", "F5"}, {"modifiers", {"alt"}}}}}),
      nullptr);
  hide();
  press("alt+F5");
  EXPECT_TRUE(shown());
}

}  // namespace
}  // namespace kendrivel
