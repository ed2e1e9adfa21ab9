// Opening files and extracting archives from the list view in Debian's Chromium, against the real
// executable in test mode: the default application of the test's own desktop database opens a
// text file, a file without one and a file gone from the disk are told in a notice and inside
// the row, and "Extract All" ends in each of its notices.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/archive_fixtures.h"
#include "support/bridge_app.h"
#include "support/desktop_peers.h"
#include "support/page_script.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;

using testing::write_file;

TEST(RowActionsInChromium, OpensFilesAndExtractsArchives) {
  testing::TempDir home;
  testing::TempDir work;
  const fs::path desk = work.path() / "Desk";
  write_file(desk / "letter.txt", "dear reader");
  write_file(desk / "gone.txt", "deleted behind the window's back");
  write_file(desk / "blob.kdvunknown", "\x01\x02\x03");
  for (const char* name : {"pack.zip", "lost.zip", "broken.zip"}) {
    testing::write_crafted_zip(desk / name, {testing::crafted("a.txt", "alpha"),
                                             testing::crafted("docs/b.txt", "beta")});
  }
  const testing::RecordingHandler opener(home.path(), {"text/plain"});
  testing::BridgeApp app(KENDRIVEL_EXECUTABLE, home.path(), opener.env());
  const bool passed = testing::run_page_script("row_actions_page.mjs", app.origin(), app.token(),
                                               {desk.string()});
  EXPECT_TRUE(passed);
  const auto opened = opener.wait_for(1, std::chrono::seconds(10));
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(fs::path(opened.front()).filename(), "letter.txt");
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
