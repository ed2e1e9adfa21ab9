/*
 * Opens a file by its path relative to a root folder and checks its real path, size and bytes,
 * then checks that links, "..", a folder and a missing name are refused with the right code.
 */
#include "platform/file_beneath.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kendrivel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(FileBeneath, OpensPlainFilesAndNoLinkOnTheWay) {
  TempDir dir;
  // real_path is compared with a path built from root, so root itself must hold no links.
  const fs::path root = fs::canonical(dir.path()) / "root";
  write_file(root / "a" / "file.txt", "inside");
  write_file(dir / "outside.txt", "outside");
  fs::create_symlink(root / "a" / "file.txt", root / "link.txt");
  fs::create_symlink(root / "a", root / "folder-link");
  fs::create_symlink(dir / "outside.txt", root / "a" / "out.txt");

  auto opened = open_file_beneath(root, "a/file.txt");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->real_path, root / "a" / "file.txt");
  EXPECT_EQ(opened->size, 6u);
  // Zero-filled, so the six bytes read are followed by a terminator and can be compared as a
  // string.
  char bytes[16] = {};
  EXPECT_EQ(::read(opened->fd.get(), bytes, sizeof bytes), 6);
  EXPECT_STREQ(bytes, "inside");

  struct Case {
    const char* relative;
    ErrorCode code;
  };
  const Case refused[] = {
      {"link.txt", ErrorCode::kFailedPrecondition},  // even a link that stays inside
      {"a/out.txt", ErrorCode::kFailedPrecondition},
      {"folder-link/file.txt", ErrorCode::kFailedPrecondition},
      {"../outside.txt", ErrorCode::kFailedPrecondition},
      {"a", ErrorCode::kFailedPrecondition},
      {"a/missing.txt", ErrorCode::kNotFound},
  };
  // A missing file has a code of its own, so a caller can tell it from a path that exists but is
  // refused.
  for (const auto& c : refused) {
    auto file = open_file_beneath(root, c.relative);
    ASSERT_FALSE(file) << c.relative;
    EXPECT_EQ(file.error().code(), c.code) << c.relative << ": " << file.error().message();
  }
}

}  // namespace
}  // namespace kendrivel::platform
