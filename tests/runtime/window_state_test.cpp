/*
 * Checks that window states kept by window name in one JSON file survive a save and a load, and
 * that a missing or unusable file gives no state.
 */
#include "runtime/window_state.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kendrivel::runtime {
namespace {

using testing::TempDir;

TEST(WindowState, SavedStateComesBackAndOtherWindowsAreKept) {
  TempDir dir;
  const auto file = dir / kWindowStateFileName;
  EXPECT_FALSE(load_window_state(file, "main"));

  WindowState other;
  other.width = 300;
  other.height = 200;
  ASSERT_TRUE(save_window_state(file, "other", other));
  WindowState main;
  main.width = 1024;
  main.height = 700;
  main.x = 10;
  main.y = 20;
  main.maximized = true;
  main.decorated = false;
  ASSERT_TRUE(save_window_state(file, "main", main));

  auto loaded = load_window_state(file, "main");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->width, 1024);
  EXPECT_EQ(loaded->height, 700);
  EXPECT_EQ(loaded->x, 10);
  EXPECT_EQ(loaded->y, 20);
  EXPECT_TRUE(loaded->maximized);
  EXPECT_FALSE(loaded->decorated);
  // Saving "main" rewrote the same file, so this shows that entries of other windows are carried
  // over.
  EXPECT_EQ(load_window_state(file, "other")->width, 300);
}

TEST(WindowState, UnusableFileMeansDefaults) {
  TempDir dir;
  const auto file = dir / kWindowStateFileName;
  WindowState other;
  other.width = 300;
  other.height = 200;
  // In order: no JSON, a root that is no object, an entry that is no object, a zero width, and a
  // missing width. The valid height of 5 does not rescue the last two, as an entry is taken whole
  // or not at all.
  for (const char* text :
       {"not json", "[]", "{\"main\": 3}", "{\"main\": {\"width\": 0, \"height\": 5}}",
        "{\"main\": {\"height\": 5}}"}) {
    testing::write_file(file, text);
    EXPECT_FALSE(load_window_state(file, "main")) << text;
  }
  // A broken file is replaced by the next save.
  ASSERT_TRUE(save_window_state(file, "main", other));
  EXPECT_EQ(load_window_state(file, "main")->width, 300);
}

}  // namespace
}  // namespace kendrivel::runtime
