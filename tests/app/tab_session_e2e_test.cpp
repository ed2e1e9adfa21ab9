// The window's tabs, panes and folders across restarts of the page, and the order of tabs and
// scopes by dragging, in Debian's Chromium (playwright-core) against the real executable in test
// mode, with a fresh data folder and real folders made by the page script.
#include <gtest/gtest.h>

#include "support/bridge_app.h"
#include "support/page_script.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using testing::BridgeApp;
using testing::TempDir;

TEST(TabSessionInChromium, TabsPanesAndFoldersComeBackAndDraggingReordersTabsAndScopes) {
  TempDir home;
  TempDir work;
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
  testing::run_page_script("session_page.mjs", app.origin(), app.token(), {work.path().string()});
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
