// The window's dialogs in Debian's Chromium (playwright-core) against the real executable in test
// mode, over a real folder of documents: command palette, shortcuts overlay, preferences kept
// over a reload and a restart, a recorded shortcut, colour labels and Manage Tags.
#include <gtest/gtest.h>

#include "support/bridge_app.h"
#include "support/documents.h"
#include "support/page_script.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using testing::BridgeApp;
using testing::TempDir;

TEST(DialogsInChromium, PaletteOverlayPreferencesLabelsTagsAndRestart) {
  TempDir home;
  TempDir work;
  const auto docs = work.path() / "docs";
  testing::make_document_tree(docs);
  // The second run is a new executable on the same data folder, seen by a new browser.
  for (const std::string phase : {"first", "restarted"}) {
    BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
    SCOPED_TRACE(phase);
    const bool passed =
        testing::run_page_script("dialogs_page.mjs", app.origin(), app.token(), {docs.string(), phase});
    EXPECT_EQ(app.stop(), 0);
    if (!passed) break;
  }
}

}  // namespace
}  // namespace kendrivel
