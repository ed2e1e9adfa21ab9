/*
 * Checks which local files the asset scope opens, using real files, links and a pipe in a
 * temporary folder. Source roots come from rows in the database, while fixed folders are passed to
 * the constructor, so the rows are written before the scope is used. Served files are compared by
 * resolved path, bytes and size; refused paths must all give the same error. A last test covers
 * the path comparison on its own, without touching the disk.
 */
#include "runtime/asset_scope.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kendrivel::runtime {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

std::string read_all(const LocalFile& file) {
  // One byte more than the reported size is asked for, so a file longer than its reported size
  // would show up as a mismatch. A failed read gives an empty string.
  std::string bytes(file.size + 1, '\0');
  const ssize_t n = ::pread(file.fd.get(), bytes.data(), bytes.size(), 0);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

TEST(AssetScope, ServesFilesOfSourceRootsAndFixedFoldersOnly) {
  TempDir dir;
  auto db = persistence::Database::open(dir / "kendrivel.db");
  ASSERT_TRUE(db);
  // The temporary folder may itself be reached through a link. Resolving it first makes the
  // expected paths below equal to the resolved paths the scope returns.
  const auto base = fs::canonical(dir.path());
  const auto source = base / "photos";
  const auto removing = base / "leaving";
  const auto data = base / "data";
  write_file(source / "a" / "cat.png", "\x89PNG\r\n\x1a\n cat");
  write_file(removing / "x.png", "png");
  write_file(data / "thumb.png", "thumb");
  write_file(base / "outside" / "secret.txt", "secret");
  // Two links lead out of every allowed folder, one to a file and one to a folder; the two between
  // them stay inside, one in the same root and one across to the fixed folder.
  fs::create_symlink(base / "outside" / "secret.txt", source / "link.txt");
  fs::create_symlink(source / "a" / "cat.png", source / "alias.png");
  fs::create_symlink(data / "thumb.png", source / "to-data.png");
  fs::create_symlink(base / "outside", source / "outside-folder");
  ASSERT_EQ(::mkfifo((source / "pipe.png").c_str(), 0600), 0);
  // Both folders are recorded as local sources, but the second has the status 'removing', and that
  // alone makes its existing x.png a refused path below.
  ASSERT_TRUE(db->with_writer([&](persistence::Connection& conn) {
    return conn.execute(
        "INSERT INTO sources (type, name, path, created_at, sync_status) VALUES "
        "('local', 'Photos', ?1, 0, 'idle'), ('local', 'Leaving', ?2, 0, 'removing')",
        source.string(), removing.string());
  }));
  AssetScope scope(*db, {data});

  struct Served {
    fs::path requested;
    fs::path resolved;
    std::string bytes;
  };
  const Served served[] = {
      {source / "a" / "cat.png", source / "a" / "cat.png", "\x89PNG\r\n\x1a\n cat"},
      {data / "thumb.png", data / "thumb.png", "thumb"},
      // Links that stay in the scope lead to the file they name, in this root or another.
      {source / "alias.png", source / "a" / "cat.png", "\x89PNG\r\n\x1a\n cat"},
      {source / "to-data.png", data / "thumb.png", "thumb"},
  };
  for (const auto& s : served) {
    auto file = scope.open(s.requested.string());
    ASSERT_TRUE(file) << s.requested << ": " << file.error().message();
    EXPECT_EQ(file->path, s.resolved);
    EXPECT_EQ(read_all(*file), s.bytes);
    EXPECT_EQ(file->size, s.bytes.size());
  }
  EXPECT_EQ(scope.open((source / "alias.png").string())->mime_type, "image/png");

  const std::string refused[] = {
      (base / "outside" / "secret.txt").string(),
      (source / "a" / ".." / ".." / "outside" / "secret.txt").string(),
      (source / "link.txt").string(),  // a link that leads out of the root
      (source / "outside-folder" / "secret.txt").string(),
      (source / "missing.png").string(),
      (source / "pipe.png").string(),  // opened without waiting for a writer, then refused
      (removing / "x.png").string(),
      source.string(),  // folders are never served
      "relative/cat.png",
      base.string() + "/photos-extra/x",
  };
  for (const auto& path : refused) {
    auto file = scope.open(path);
    ASSERT_FALSE(file) << path;
    // The message repeats the path as it was asked for, not as resolved, and is the same for a
    // missing file as for a forbidden one.
    EXPECT_EQ(file.error().message(), "asset protocol not configured to allow the path: " + path);
  }
}

// A plain prefix test would accept /a/bc as lying in /a/b; the match has to end at a slash or at
// the end of the path. A folder counts as within itself, and a trailing slash on the root changes
// nothing.
TEST(AssetScope, PathWithinComparesWholeNames) {
  EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_within("/a/b/c", "/a/b/"));
  EXPECT_TRUE(path_within("/a/b", "/a/b"));
  EXPECT_FALSE(path_within("/a/bc", "/a/b"));
  EXPECT_FALSE(path_within("/a", "/a/b"));
}

}  // namespace
}  // namespace kendrivel::runtime
