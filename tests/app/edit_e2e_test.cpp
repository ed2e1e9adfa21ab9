// The rows, context menus, clipboard, renames and deletions of the file list in Debian's
// Chromium (playwright-core) against the real executable in test mode, with real folders made
// by the page script and the trash read back with trash-cli.
#include <gtest/gtest.h>

#include "support/bridge_app.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using testing::BridgeApp;
using testing::ChildProcess;
using testing::TempDir;

TEST(EditInChromium, CopiesMovesRenamesAndDeletesThroughRowsMenusAndKeys) {
  TempDir home;
  TempDir work;
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
  ChildProcess node({"node", std::string(KENDRIVEL_SOURCE_DIR) + "/ui/tests/edit_page.mjs",
                     "http://127.0.0.1:" + std::to_string(app.port()), app.token(),
                     work.path().string(), home.path().string()});
  auto code = node.wait(std::chrono::seconds(300));
  std::cout << node.stdout_text();
  EXPECT_EQ(code, 0) << node.stdout_text() << node.stderr_text();
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
