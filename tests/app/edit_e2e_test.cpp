// The rows, context menus, clipboard, renames and deletions of the file list in Debian's
// Chromium (playwright-core) against the real executable in test mode, with real folders made
// by the page script and the trash read back with trash-cli.
#include <gtest/gtest.h>

#include "support/bridge_app.h"
#include "support/page_script.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using testing::BridgeApp;
using testing::TempDir;

TEST(EditInChromium, CopiesMovesRenamesAndDeletesThroughRowsMenusAndKeys) {
  TempDir home;
  TempDir work;
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
  testing::run_page_script("edit_page.mjs", app.origin(), app.token(),
                           {work.path().string(), home.path().string()});
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
