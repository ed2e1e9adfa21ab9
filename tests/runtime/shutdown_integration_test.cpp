#include "runtime/shutdown.h"

#include <gtest/gtest.h>

#include "indexer/archive_extract.h"
#include "platform/private_temp.h"
#include "support/temp_dir.h"

namespace kendrivel::runtime {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(Shutdown, ClosingTheWindowRemovesTheExtractionFolderWithEverythingInside) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  on_main_window_destroyed();  // nothing there: nothing to do

  auto temp = platform::private_temp_dir();
  ASSERT_TRUE(temp) << temp.error().message();
  const auto folder = *temp / indexer::kExtractionFolderName;
  testing::write_file(folder / "archive.zip" / "inner" / "a.txt", "a");
  testing::write_file(*temp / "kept.txt", "b");
  on_main_window_destroyed();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::exists(*temp / "kept.txt"));
}

}  // namespace
}  // namespace kendrivel::runtime
