/*
 * Checks on real folders that cleanup deletes the extraction folder but leaves its neighbours in
 * the private temporary folder, and that such a folder owned by someone else yields an error.
 */
#include "lib/shutdown.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/temp_dir.h"
#include "support/temp_dir.h"

namespace kendrivel::lib {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(Shutdown, TemporaryExtractionFolderGoesWithEverythingInside) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  EXPECT_TRUE(cleanup_temp_extractions());  // nothing there: nothing to do

  auto temp = platform::private_temp_dir();
  ASSERT_TRUE(temp) << temp.error().message();
  // The mask covers 07777, so the mode must be exactly 0700: a set-id or sticky bit fails too.
  EXPECT_EQ(std::filesystem::status(*temp).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  const auto folder = *temp / kTempExtractionFolder;
  // archive.zip is a folder here, so cleanup must delete a nested tree.
  testing::write_file(folder / "archive.zip" / "inner" / "a.txt", "a");
  testing::write_file(*temp / "kept.txt", "b");
  EXPECT_TRUE(cleanup_temp_extractions());
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::exists(*temp / "kept.txt"));
}

TEST(Shutdown, TemporaryFolderOfAnotherUserIsRefused) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  auto path = platform::private_temp_dir_path();
  ASSERT_TRUE(path);
  std::filesystem::create_directories(*path);
  // Changing the owner needs root or CAP_CHOWN; without it the test fails here, before the refusal
  // is tried.
  ASSERT_EQ(::chown(path->c_str(), 65534, 65534), 0);
  auto temp = platform::private_temp_dir();
  ASSERT_FALSE(temp);
  EXPECT_NE(temp.error().message().find("another user"), std::string::npos);
}

}  // namespace
}  // namespace kendrivel::lib
