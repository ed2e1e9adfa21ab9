// The preview pane in Debian's Chromium (playwright-core) against the real executable in test
// mode: a catalogued folder of real documents, pictures and bad inputs, each previewed.
#include <gtest/gtest.h>

#include "support/bridge_app.h"
#include "support/page_script.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using testing::BridgeApp;
using testing::TempDir;

TEST(PreviewPaneInChromium, PreviewsDocumentsPicturesCodeAndBadInput) {
  TempDir home;
  TempDir work;
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
  testing::run_page_script("preview_page.mjs", app.origin(), app.token(), {work.path().string()});
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
