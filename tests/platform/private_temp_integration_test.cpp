/*
 * These tests point XDG_RUNTIME_DIR and XDG_CACHE_HOME at temporary folders and look at the folder
 * private_temp_dir then returns: its place, its mode and the cases it refuses. The runtime folder
 * is used when its variable is set, the cache folder otherwise. A second call takes up the folder
 * that is already there and corrects its mode.
 */
#include "platform/private_temp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/capability.h"
#include "support/temp_dir.h"

namespace kendrivel::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// lstat looks at the entry itself, so a link would not pass with the mode of its target. The mask
// drops the file type and keeps the nine permission bits.
mode_t mode_of(const fs::path& path) {
  struct stat metadata;
  EXPECT_EQ(lstat(path.c_str(), &metadata), 0);
  return metadata.st_mode & 0777;
}

TEST(PrivateTempDir, IsMadePrivateInTheRuntimeFolder) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  auto dir = private_temp_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  EXPECT_EQ(*dir, runtime.path() / "com.kendrivel");
  EXPECT_EQ(mode_of(*dir), 0700u);

  // A folder of ours that others could enter is closed to them.
  fs::permissions(*dir, fs::perms::all);
  ASSERT_TRUE(private_temp_dir().has_value());
  EXPECT_EQ(mode_of(*dir), 0700u);
}

TEST(PrivateTempDir, FallsBackToTheCacheFolder) {
  TempDir cache;
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv env("XDG_CACHE_HOME", cache.path().string());
  auto dir = private_temp_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  EXPECT_EQ(*dir, cache.path() / "com.kendrivel" / "tmp");
  EXPECT_EQ(mode_of(*dir), 0700u);
}

TEST(PrivateTempDir, RefusesALinkOrAFolderOfAnotherUser) {
  TempDir runtime;
  TempDir elsewhere;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  fs::create_directory_symlink(elsewhere.path(), runtime.path() / "com.kendrivel");
  EXPECT_FALSE(private_temp_dir().has_value());

  // Root is needed from here on, so the link is checked first, without it.
  REQUIRE_CAPABILITY(geteuid() == 0) << "handing a folder to another user needs root";
  fs::remove(runtime.path() / "com.kendrivel");
  fs::create_directory(runtime.path() / "com.kendrivel");
  ASSERT_EQ(chown((runtime.path() / "com.kendrivel").c_str(), 65534, 65534), 0);
  auto refused = private_temp_dir();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("belongs to another user"), std::string::npos);
}

}  // namespace
}  // namespace kendrivel::platform
