#include "runtime/asset_scope.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kendrivel::runtime {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(AssetScope, ServesFilesOfSourceRootsAndFixedFoldersOnly) {
  TempDir dir;
  auto db = persistence::Database::open(dir / "kendrivel.db");
  ASSERT_TRUE(db);
  const auto source = dir / "photos";
  const auto removing = dir / "leaving";
  const auto data = dir / "data";
  write_file(source / "a" / "cat.png", "png");
  write_file(removing / "x.png", "png");
  write_file(data / "thumb.png", "png");
  write_file(dir / "outside" / "secret.txt", "secret");
  std::filesystem::create_symlink(dir / "outside" / "secret.txt", source / "link.txt");
  ASSERT_TRUE(db->with_writer([&](persistence::Connection& conn) {
    return conn.execute(
        "INSERT INTO sources (type, name, path, created_at, sync_status) VALUES "
        "('local', 'Photos', ?1, 0, 'idle'), ('local', 'Leaving', ?2, 0, 'removing')",
        source.string(), removing.string());
  }));
  AssetScope scope(*db, {data});

  EXPECT_TRUE(scope.resolve((source / "a" / "cat.png").string()));
  EXPECT_TRUE(scope.resolve((data / "thumb.png").string()));
  const std::string refused[] = {
      (dir / "outside" / "secret.txt").string(),
      (source / "a" / ".." / ".." / "outside" / "secret.txt").string(),
      (source / "link.txt").string(),  // a link that leads out of the root
      (source / "missing.png").string(),
      (removing / "x.png").string(),
      source.string(),  // folders are never served
      "relative/cat.png",
      dir.path().string() + "/photos-extra/x",
  };
  for (const auto& path : refused) {
    auto resolved = scope.resolve(path);
    ASSERT_FALSE(resolved) << path;
    EXPECT_EQ(resolved.error().message(),
              "asset protocol not configured to allow the path: " + path);
  }
}

TEST(AssetScope, PathWithinComparesWholeNames) {
  EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_within("/a/b/c", "/a/b/"));
  EXPECT_TRUE(path_within("/a/b", "/a/b"));
  EXPECT_FALSE(path_within("/a/bc", "/a/b"));
  EXPECT_FALSE(path_within("/a", "/a/b"));
}

}  // namespace
}  // namespace kendrivel::runtime
