// The window used from the keyboard and in small windows, in Debian's Chromium against the real
// executable in test mode: the Tab order through every part of the window, the add menu from
// the keys, Escape in the name search, the columns and names at 800x600, 1000x700 and 1280x800,
// and the states of an empty list.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/bridge_app.h"
#include "support/page_script.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using testing::BridgeApp;
using testing::TempDir;
using testing::write_file;

TEST(KeyboardAndLayoutInChromium, TabOrderSmallWindowsAndEmptyLists) {
  TempDir home;
  TempDir work;
  const auto library = work.path() / "library";
  for (const char* name : {"beach photo.jpg", "budget forecast.xlsx", "meeting notes.md", "a.txt"}) {
    write_file(library / name, "hello");
  }
  write_file(library / "Projects" / "plan.txt", "plan");
  write_file(library / "Projects" / "2026" / "quarterly reports" / "final summary.txt", "summary");
  std::filesystem::create_directories(library / "Inbox");
  const auto spare = work.path() / "spare";
  std::filesystem::create_directories(spare);
  const char* shots = std::getenv("KENDRIVEL_SCREENSHOT_DIR");
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
  testing::run_page_script("keyboard_layout_page.mjs", app.origin(), app.token(),
                           {library.string(), spare.string(),
                            shots ? std::string(shots) : work.path().string()});
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
