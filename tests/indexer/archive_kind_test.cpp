/*
 * Checks three mappings with literal inputs: a file name or bare extension to an archive kind, a
 * failure to its error code and user text, and a member path to its final component. The first two
 * run over tables, and each check streams the name or message so that a failing row can be told
 * apart.
 */
#include <gtest/gtest.h>

#include "indexer/archive.h"

namespace kendrivel::indexer {
namespace {

TEST(ArchiveKind, ByFileName) {
  // Case is ignored and the ending decides. A lone ".gz" says nothing about a tar inside, so it is
  // no archive, while ".tar.gz" is. ".tgz" counts although nothing precedes the dot, but "tgz" has
  // no dot and does not. A byte that is not valid UTF-8 rules a name out even when it ends in
  // ".zip".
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

TEST(ArchiveErrors, CodesAndUserTexts) {
  struct Case {
    Error error;
    ErrorCode code;
    const char* message;
  };
  // A missing member shares its text prefix with corruption but carries kNotFound instead of
  // kDataLoss, so callers must tell the two apart by code.
  const Case cases[] = {
      {archive_unsupported_format(), ErrorCode::kUnsupported, "Unsupported archive format"},
      {archive_password_protected(), ErrorCode::kPermissionDenied, "Archive is password protected"},
      {archive_corrupted("bad header"), ErrorCode::kDataLoss, "Archive is corrupted: bad header"},
      {archive_member_not_found("File 'a' not found in archive"), ErrorCode::kNotFound,
       "Archive is corrupted: File 'a' not found in archive"},
      {archive_io_error_of_errno(ENOENT), ErrorCode::kNotFound,
       "I/O error: No such file or directory"},
      {archive_io_error_of_errno(EACCES), ErrorCode::kPermissionDenied,
       "I/O error: Permission denied"},
      {archive_io_error(Error("database or disk is full")), ErrorCode::kInternal,
       "I/O error: database or disk is full"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.code(), c.code) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
  }
}

TEST(MemberFileName, LastComponentOrNone) {
  EXPECT_EQ(member_file_name("docs/a.txt"), "a.txt");
  EXPECT_EQ(member_file_name("./a.txt"), "a.txt");
  EXPECT_EQ(member_file_name("dir\\file.txt"), "dir\\file.txt");  // "\" is no separator here
  // A trailing "." is skipped and the component before it is used, whereas a trailing ".." yields
  // no name.
  EXPECT_EQ(member_file_name("a/b/."), "b");
  EXPECT_EQ(member_file_name("a/.."), std::nullopt);
  EXPECT_EQ(member_file_name(""), std::nullopt);
  EXPECT_EQ(member_file_name("/"), std::nullopt);
}

}  // namespace
}  // namespace kendrivel::indexer
