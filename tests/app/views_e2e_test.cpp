// The file views in Debian's Chromium (playwright-core) against the real executable in test
// mode, over a real folder: batch rename with undo, drags onto a folder row and the other pane,
// the archive viewer's keyboard, a long folder's first rows in the views' order, the grid view of
// a folder of 400 files, and the item menus, rename, properties and previews of the grid and
// column views.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/archive_fixtures.h"
#include "support/bridge_app.h"
#include "support/page_script.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using testing::BridgeApp;
using testing::TempDir;
using testing::write_file;

std::string numbered(int n, int width) {
  std::string text = std::to_string(n);
  return std::string(width - std::min<int>(width, static_cast<int>(text.size())), '0') + text;
}

void make_library(const std::filesystem::path& root) {
  for (int i = 1; i <= 20; ++i) {
    write_file(root / "batch" / ("holiday " + numbered(i, 2) + ".txt"), "day " + std::to_string(i));
  }
  for (int i = 1; i <= 400; ++i) {
    write_file(root / "many" / ("file " + numbered(i, 4) + ".txt"),
               "Line one of file " + std::to_string(i) + "\nsecond line\n");
  }
  // Names the catalogue's NOCASE order puts elsewhere than the views do.
  for (int i = 1; i <= 310; ++i) write_file(root / "order" / ("file " + numbered(i, 4) + ".txt"), "x");
  for (const char* name : {"~x.txt", "Émile.txt", "_z.txt", "B.txt", "a.txt", "10.txt", "9.txt"}) {
    write_file(root / "order" / name, "x");
  }
  for (const char* name : {"~sub", "zsub", "0sub"}) std::filesystem::create_directories(root / "order" / name);
  write_file(root / "inbox" / "report.txt", "quarterly report");
  write_file(root / "archive" / "old.txt", "old notes");
  write_file(root / "top.txt", "at the top");
  std::filesystem::create_directories(root / "packs");
  testing::write_crafted_zip(root / "packs" / "notes.zip",
                             {testing::crafted("a.txt", "alpha"), testing::crafted("docs/b.txt", "beta")});
  write_file(root / "Tool.app" / "Contents" / "Info.plist",
             R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
             "<key>CFBundleName</key><string>Tool Deluxe</string></dict></plist>");
}

TEST(ViewsInChromium, BatchRenameDragsAndGrid) {
  TempDir home;
  TempDir work;
  const auto library = work.path() / "library";
  make_library(library);
  const char* shots = std::getenv("KENDRIVEL_SCREENSHOT_DIR");
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
  testing::run_page_script("views_page.mjs", app.origin(), app.token(),
                           {library.string(), shots ? std::string(shots) : work.path().string()});
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
