// The local store keeps to its source's folder: a path that climbs out of it with ".." is
// refused before anything on disk is read or changed.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/local_store.h"
#include "support/temp_dir.h"

namespace kendrivel::store {
namespace {

namespace fs = std::filesystem;

TEST(LocalStoreRoot, PathsThatLeaveTheFolderAreRefused) {
  testing::TempDir dir;
  fs::create_directories(dir / "root" / "inner");
  testing::write_file(dir / "outside.txt", "keep me");
  const LocalStore store(dir / "root");

  for (const char* path : {"/../outside.txt", "/inner/../../outside.txt", ".."}) {
    SCOPED_TRACE(path);
    auto found = store.stat({path});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().code(), ErrorCode::kInvalidArgument);
    EXPECT_EQ(store.remove({path}).error().code(), ErrorCode::kInvalidArgument);
    EXPECT_EQ(store.rename({path}, "taken.txt").error().code(), ErrorCode::kInvalidArgument);
    EXPECT_FALSE(store.download({path}));
  }
  EXPECT_EQ(testing::read_file(dir / "outside.txt"), "keep me");
  EXPECT_FALSE(fs::exists(dir / "taken.txt"));
  EXPECT_FALSE(fs::exists(dir / "root" / "taken.txt"));
}

}  // namespace
}  // namespace kendrivel::store
