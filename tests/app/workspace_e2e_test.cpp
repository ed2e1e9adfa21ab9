// The sidebar, header, filter bar and file list in Debian's Chromium (playwright-core) against the real
// executable in test mode, with a fresh data folder and real folders made by the page script.
#include <gtest/gtest.h>

#include "support/bridge_app.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using testing::BridgeApp;
using testing::ChildProcess;
using testing::TempDir;

void run_page(const std::string& script, const BridgeApp& app, const TempDir& work) {
  ChildProcess node({"node", std::string(KENDRIVEL_SOURCE_DIR) + "/ui/tests/" + script,
                     "http://127.0.0.1:" + std::to_string(app.port()), app.token(),
                     work.path().string()});
  auto code = node.wait(std::chrono::seconds(300));
  std::cout << node.stdout_text();
  EXPECT_EQ(code, 0) << node.stdout_text() << node.stderr_text();
}

TEST(WorkspaceInChromium, AddsAFolderBrowsesItAndManagesSourcesAndScopes) {
  TempDir home;
  TempDir work;
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
  run_page("workspace_page.mjs", app, work);
  EXPECT_EQ(app.stop(), 0);
}

TEST(FilterBarInChromium, FiltersByTypeDateTagLabelAndPathAndSavesAScope) {
  TempDir home;
  TempDir work;
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
  run_page("filters_page.mjs", app, work);
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
