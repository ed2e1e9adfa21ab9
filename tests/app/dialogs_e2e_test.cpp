// The window's dialogs in Debian's Chromium (playwright-core) against the real executable in test
// mode, over a real folder of documents: command palette, shortcuts overlay, preferences kept
// over a reload and a restart, a recorded shortcut, colour labels and Manage Tags.
#include <gtest/gtest.h>

#include "support/bridge_app.h"
#include "support/documents.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using testing::BridgeApp;
using testing::ChildProcess;
using testing::TempDir;

TEST(DialogsInChromium, PaletteOverlayPreferencesLabelsTagsAndRestart) {
  TempDir home;
  TempDir work;
  const auto docs = work.path() / "docs";
  testing::make_document_tree(docs);
  // The second run is a new executable on the same data folder, seen by a new browser.
  for (const std::string phase : {"first", "restarted"}) {
    BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
    ChildProcess node({"node", std::string(KENDRIVEL_SOURCE_DIR) + "/ui/tests/dialogs_page.mjs",
                       "http://127.0.0.1:" + std::to_string(app.port()), app.token(), docs.string(),
                       phase});
    auto code = node.wait(std::chrono::seconds(300));
    std::cout << node.stdout_text();
    EXPECT_EQ(code, 0) << phase << ": " << node.stdout_text() << node.stderr_text();
    EXPECT_EQ(app.stop(), 0);
    if (code != 0) break;
  }
}

}  // namespace
}  // namespace kendrivel
