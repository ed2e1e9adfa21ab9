// The window's desktop integration in Debian's Chromium against the real executable in test
// mode with a private XDG_CONFIG_HOME: Start at Login and the global hotkey recorder in the
// preferences, About's icon and its answer when no update service is configured; then the
// autostart entry the page turned on, read from the disk.
#include <gtest/gtest.h>

#include "support/bridge_app.h"
#include "support/page_script.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

TEST(DesktopIntegrationInChromium, StartAtLoginHotkeyRecorderAndAbout) {
  testing::TempDir home;
  const auto config = home.path() / "config";
  testing::BridgeApp app(KENDRIVEL_EXECUTABLE, home.path(), {{"XDG_CONFIG_HOME", config.string()}});
  if (!testing::run_page_script("desktop_page.mjs", app.origin(), app.token())) return;
  const std::string entry = testing::read_file(config / "autostart/com.kendrivel.desktop");
  EXPECT_NE(entry.find("\nExec=\"" KENDRIVEL_EXECUTABLE "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=com.kendrivel\n"), std::string::npos) << entry;
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
