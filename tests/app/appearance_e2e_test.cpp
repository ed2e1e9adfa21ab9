// "Follow System" in Debian's Chromium (playwright-core) against the real executable in test
// mode, whose session bus holds a stand-in of the freedesktop settings portal: the page takes
// the appearance the desktop asks for and follows its changes.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/bridge_app.h"
#include "support/desktop_peers.h"
#include "support/page_script.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;

TEST(AppearanceInChromium, FollowSystemFollowsTheDesktopsColorScheme) {
  testing::TempDir work;
  const testing::SettingsPortalBus portal(work.path(), 1);
  testing::BridgeApp app(KENDRIVEL_EXECUTABLE, work.path() / "home",
                         {{"DBUS_SESSION_BUS_ADDRESS", portal.address()}});
  const fs::path shots = fs::current_path() / "appearance_shots";
  fs::create_directories(shots);
  EXPECT_TRUE(testing::run_page_script("appearance_page.mjs", app.origin(), app.token(),
                                       {portal.address(), shots.string()}));
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
