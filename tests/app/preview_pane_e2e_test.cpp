// The preview pane in Debian's Chromium (playwright-core) against the real executable in test
// mode: a catalogued folder of real documents, pictures and bad inputs, each previewed.
#include <gtest/gtest.h>

#include "support/bridge_app.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using testing::BridgeApp;
using testing::ChildProcess;
using testing::TempDir;

TEST(PreviewPaneInChromium, PreviewsDocumentsPicturesCodeAndBadInput) {
  TempDir home;
  TempDir work;
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
  ChildProcess node({"node", std::string(KENDRIVEL_SOURCE_DIR) + "/ui/tests/preview_page.mjs",
                     "http://127.0.0.1:" + std::to_string(app.port()), app.token(),
                     work.path().string()});
  auto code = node.wait(std::chrono::seconds(300));
  std::cout << node.stdout_text();
  EXPECT_EQ(code, 0) << node.stdout_text() << node.stderr_text();
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
