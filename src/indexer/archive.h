// Archives in local sources: which files are archives (by name alone), why reading one failed,
// and the member list of an archive file on disk. ZIP, tar (plain, gzip, bzip2, xz) and 7z are
// read; one level only, so an archive inside an archive is an ordinary member.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/archive_entry.h"
#include "util/result.h"

namespace kendrivel::indexer {

enum class ArchiveKind { kZip, kTar, kTarGz, kTarBz2, kTarXz, kSevenZip, kNotArchive };

// Why reading or extracting an archive failed, each with one fixed user text as its message:
// "Unsupported archive format" (unsupported), "Archive is password protected" (permission
// denied), "Archive is corrupted: <text>" (data loss, with the reader's own text; not found, with
// ours, for a member the archive does not hold) and "I/O error: <system text>" (the code of the
// system's error).
Error archive_unsupported_format();
Error archive_password_protected();
Error archive_corrupted(std::string_view text);
Error archive_member_not_found(std::string_view text);
Error archive_io_error(const Error& cause);
Error archive_io_error_of_errno(int error_number);

// The kind by the file name's ending (".tar.gz", ".tgz", ..., then the extension), ignoring
// case. Nothing is read from the file.
ArchiveKind archive_kind_of(const std::filesystem::path& path);
ArchiveKind archive_kind_from_extension(std::string_view extension);

// Receives the listed members one at a time; an error stops the listing and is answered.
using ArchiveEntrySink = std::function<Status(ArchiveEntry)>;

// Lists the members of an archive file in archive order, handing each to sink as it is read, so
// that an archive of any size is listed in bounded memory. A stream that is damaged part-way, or
// not compressed as its name says, fails as corrupted after the members before the damage were
// handed on: the caller decides what becomes of them.
Status read_archive_entries(const std::filesystem::path& path, const ArchiveEntrySink& sink);

// The last component of a member path ("/" separates; "." is passed over), or nullopt when
// there is none or it is "..".
std::optional<std::string> member_file_name(std::string_view member_path);

}  // namespace kendrivel::indexer
