// Archives in local sources: which files are archives (by name alone), why reading one failed,
// and the member list of an archive file on disk. ZIP, tar (plain, gzip, bzip2, xz) and 7z are
// read; one level only, so an archive inside an archive is an ordinary member.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/archive_entry.h"

namespace kendrivel::indexer {

enum class ArchiveKind { kZip, kTar, kTarGz, kTarBz2, kTarXz, kSevenZip, kNotArchive };

// Why reading or extracting an archive failed; each kind has one fixed user text.
class ArchiveError {
 public:
  enum class Kind { kUnsupportedFormat, kPasswordProtected, kCorrupted, kIo };

  static ArchiveError unsupported_format() { return ArchiveError(Kind::kUnsupportedFormat, ""); }
  static ArchiveError password_protected() { return ArchiveError(Kind::kPasswordProtected, ""); }
  // text: the reader's own message, or ours for a member the archive does not hold.
  static ArchiveError corrupted(std::string text) {
    return ArchiveError(Kind::kCorrupted, std::move(text));
  }
  // text: the system's message for the input/output error.
  static ArchiveError io(std::string text) { return ArchiveError(Kind::kIo, std::move(text)); }
  static ArchiveError from_errno(int error_number);

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

 private:
  ArchiveError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <typename T>
using ArchiveResult = std::expected<T, ArchiveError>;

// "Unsupported archive format", "Archive is password protected", "Archive is corrupted: <text>"
// or "I/O error: <system text>".
std::string archive_error_message(const ArchiveError& error);

// The kind by the file name's ending (".tar.gz", ".tgz", ..., then the extension), ignoring
// case. Nothing is read from the file.
ArchiveKind archive_kind_of(const std::filesystem::path& path);
ArchiveKind archive_kind_from_extension(std::string_view extension);

// The members of an archive file, in archive order. A stream that is damaged part-way, or not
// compressed as its name says, fails as corrupted: a partial list is never passed off as whole.
ArchiveResult<std::vector<ArchiveEntry>> read_archive_entries(const std::filesystem::path& path);

// The last component of a member path ("/" separates; "." is passed over), or nullopt when
// there is none or it is "..".
std::optional<std::string> member_file_name(std::string_view member_path);

}  // namespace kendrivel::indexer
