#include <gtest/gtest.h>

#include "indexer/archive.h"

namespace kendrivel::indexer {
namespace {

TEST(ArchiveKind, ByFileName) {
  const std::pair<const char*, ArchiveKind> cases[] = {
      {"/d/Photos.TAR.GZ", ArchiveKind::kTarGz},
      {"a.tgz", ArchiveKind::kTarGz},
      {"b.TBZ2", ArchiveKind::kTarBz2},
      {"x.tar.bz2", ArchiveKind::kTarBz2},
      {"c.Txz", ArchiveKind::kTarXz},
      {"x.tar.xz", ArchiveKind::kTarXz},
      {"d.7Z", ArchiveKind::kSevenZip},
      {"e.Zip", ArchiveKind::kZip},
      {"f.tar", ArchiveKind::kTar},
      {".tgz", ArchiveKind::kTarGz},
      {"x.jar", ArchiveKind::kNotArchive},
      {"x.cbz", ArchiveKind::kNotArchive},
      {"x.gz", ArchiveKind::kNotArchive},
      {"x.bz2", ArchiveKind::kNotArchive},
      {"x.xz", ArchiveKind::kNotArchive},
      {"x.rar", ArchiveKind::kNotArchive},
      {"x.tar.zst", ArchiveKind::kNotArchive},
      {"tgz", ArchiveKind::kNotArchive},
      {"README", ArchiveKind::kNotArchive},
      {"bad\xff.zip", ArchiveKind::kNotArchive},
      {"dir.zip/", ArchiveKind::kNotArchive},
  };
  for (auto [name, kind] : cases) EXPECT_EQ(archive_kind_of(name), kind) << name;
  EXPECT_EQ(archive_kind_from_extension("TGZ"), ArchiveKind::kTarGz);
  EXPECT_EQ(archive_kind_from_extension("gz"), ArchiveKind::kNotArchive);
}

TEST(ArchiveError, UserTexts) {
  EXPECT_EQ(archive_error_message(ArchiveError::unsupported_format()),
            "Unsupported archive format");
  EXPECT_EQ(archive_error_message(ArchiveError::password_protected()),
            "Archive is password protected");
  EXPECT_EQ(archive_error_message(ArchiveError::corrupted("bad header")),
            "Archive is corrupted: bad header");
  EXPECT_EQ(archive_error_message(ArchiveError::from_errno(ENOENT)),
            "I/O error: No such file or directory");
}

TEST(MemberFileName, LastComponentOrNone) {
  EXPECT_EQ(member_file_name("docs/a.txt"), "a.txt");
  EXPECT_EQ(member_file_name("./a.txt"), "a.txt");
  EXPECT_EQ(member_file_name("dir\\file.txt"), "dir\\file.txt");  // "\" is no separator here
  EXPECT_EQ(member_file_name("a/b/."), "b");
  EXPECT_EQ(member_file_name("a/.."), std::nullopt);
  EXPECT_EQ(member_file_name(""), std::nullopt);
  EXPECT_EQ(member_file_name("/"), std::nullopt);
}

}  // namespace
}  // namespace kendrivel::indexer
