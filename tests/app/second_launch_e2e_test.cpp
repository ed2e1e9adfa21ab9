// A second launch of the real executable on the data folder of a running one, under a private
// Xvfb display: it brings the running instance's hidden window back and ends with 0, whether or
// not the window was hidden; and a launch after the first one was killed starts normally.
#include <gtest/gtest.h>

#include <csignal>

#include "support/bridge_app.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x_windows.h"

namespace kendrivel {
namespace {

using namespace std::chrono_literals;
using testing::BridgeApp;
using testing::ChildProcess;

class SecondLaunchEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    XSetErrorHandler(testing::ignore_x_errors);
    start_first();
  }
  void TearDown() override {
    if (first) {
      EXPECT_EQ(first->stop(), 0);
    }
    if (display != nullptr) XCloseDisplay(display);
  }

  void start_first() {
    first.emplace(
        KENDRIVEL_EXECUTABLE, home.path(),
        ChildProcess::Env{{"DISPLAY", xvfb.display()}, {"KENDRIVEL_E2E_HEADLESS", std::nullopt}});
    auto found = testing::wait_for_window(display, "Kendrivel", 30s);
    ASSERT_TRUE(found) << "no window titled Kendrivel";
    window = *found;
  }

  // A launch as the menu entry makes it: the same user folders, no test-mode variables.
  std::unique_ptr<ChildProcess> launch_again() {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{KENDRIVEL_EXECUTABLE},
        ChildProcess::Env{{"DISPLAY", xvfb.display()},
                          {"HOME", home.path().string()},
                          {"XDG_DATA_HOME", (home.path() / "data").string()},
                          {"XDG_STATE_HOME", (home.path() / "state").string()},
                          {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                          {"XDG_RUNTIME_DIR", std::nullopt},
                          {"KENDRIVEL_DATA_DIR", std::nullopt},
                          {"KENDRIVEL_E2E", std::nullopt},
                          {"KENDRIVEL_E2E_BRIDGE", std::nullopt},
                          {"KENDRIVEL_E2E_HEADLESS", std::nullopt}});
  }

  testing::XvfbServer xvfb;
  testing::TempDir home;
  std::optional<BridgeApp> first;
  Display* display = nullptr;
  Window window = 0;
};

TEST_F(SecondLaunchEndToEnd, ShowsTheRunningWindowAndEndsWithZero) {
  testing::request_close(display, window);  // closing hides the window to the tray
  ASSERT_TRUE(testing::wait_for_map_state(display, window, IsUnmapped, 15s));

  auto second = launch_again();
  EXPECT_EQ(second->wait(30s), 0) << second->stderr_text();
  EXPECT_EQ(second->stderr_text().find("already running"), std::string::npos)
      << second->stderr_text();
  EXPECT_TRUE(testing::wait_for_map_state(display, window, IsViewable, 15s));

  // Shown already: the window stays, the launch ends all the same, and the first still works.
  auto third = launch_again();
  EXPECT_EQ(third->wait(30s), 0) << third->stderr_text();
  EXPECT_TRUE(testing::wait_for_map_state(display, window, IsViewable, 1s));
  EXPECT_EQ(first->result_of("get_show_hidden", Json::object()), false);
}

TEST_F(SecondLaunchEndToEnd, ALaunchAfterTheRunningOneWasKilledStarts) {
  ASSERT_EQ(::kill(first->process().pid(), SIGKILL), 0);
  first->process().wait(10s);
  first.reset();
  // Its lock went with it; the socket file it left behind is replaced.
  start_first();
  EXPECT_EQ(first->result_of("get_show_hidden", Json::object()), false);
}

}  // namespace
}  // namespace kendrivel
