/*
 * Lists the files inside an archive, handing each to the caller's sink as it is found instead of
 * building a list. read_archive_entries picks the kind from the file name alone, then runs either
 * the zip lister or the libarchive one that serves the tar family and 7z. Both build entries
 * through make_entry and give members without a usable time the archive's own. Entries already
 * delivered are not taken back when a later member fails, so a caller that sees an error may hold
 * a partial list.
 */
#include "indexer/archive.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "indexer/archive_stream.h"
#include "indexer/zip_reader.h"
#include "platform/system_error.h"
#include "util/expected_macros.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::indexer {
namespace {

// The text after the last "." of a name, unless the dot is its first character.
std::optional<std::string_view> name_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  // "a.tar.gz" gives "gz" and ".profile" gives nothing, while "notes." gives an extension that is
  // present but empty.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The archive file's own modification time: the time of members that have none.
int64_t fallback_time(const std::filesystem::path& path) {
  struct stat metadata;
  // 0 also stands for an archive that cannot be examined, so a listing does not fail for want of a
  // time.
  if (stat(path.c_str(), &metadata) != 0 || metadata.st_mtim.tv_sec < 0) return 0;
  return metadata.st_mtim.tv_sec;
}

// An entry from a member path, or nullopt when the path has no last component.
std::optional<ArchiveEntry> make_entry(std::string path, int64_t size, int64_t modified_at) {
  std::optional<std::string> name = member_file_name(path);
  if (!name) return std::nullopt;
  ArchiveEntry entry;
  // The extension is a view into the name, so it has to be copied out before the name is moved
  // into the entry on the next line.
  if (auto extension = name_extension(*name)) entry.extension = unicode_lower(*extension);
  entry.name = std::move(*name);
  entry.path = std::move(path);
  entry.size = size;
  entry.modified_at = modified_at;
  return entry;
}

Status list_zip_entries(const std::filesystem::path& path, const ArchiveEntrySink& sink) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(archive_io_error_of_errno(errno));
  const int64_t fallback = fallback_time(path);
  uint64_t listed = 0;
  uint64_t encrypted = 0;
  auto scanned = ZipReader::scan(file.get(), [&](ZipMember&& member) -> Status {
    if (member.is_directory()) return {};
    // Encrypted members are counted but not listed. The count is needed after the scan to tell a
    // locked archive from an empty one.
    if (member.is_encrypted()) {
      ++encrypted;
      return {};
    }
    auto entry = make_entry(member.name(), static_cast<int64_t>(member.uncompressed_size),
                            member.modified_at().value_or(fallback));
    if (!entry) return {};
    ++listed;
    return sink(std::move(*entry));
  });
  if (!scanned) return scanned;
  // An archive whose files all need a password is not an empty archive.
  if (listed == 0 && encrypted > 0) return std::unexpected(archive_password_protected());
  return {};
}

// The tar family and 7z: one lister over libarchive, for the stream of each kind.
Status list_stream_entries(const std::filesystem::path& path, ArchiveKind kind,
                           const ArchiveEntrySink& sink) {
  auto stream = ArchiveStream::open(path, kind);
  if (!stream) return std::unexpected(stream.error());
  const int64_t fallback = fallback_time(path);
  for (;;) {
    auto next = stream->next();
    if (!next) return std::unexpected(next.error());
    archive_entry* item = *next;
    // A null entry marks the end of the stream and is the only successful way out of the loop.
    if (item == nullptr) return {};
    const mode_t type = archive_entry_filetype(item);
    // Directories and symbolic links carry no file content of their own and are passed over.
    if (type == AE_IFDIR || type == AE_IFLNK) continue;
    std::optional<std::string> member_path = entry_path_text(item);
    if (!member_path) continue;
    // A time that is not set or lies before 1970 is replaced by the archive file's own.
    int64_t modified_at = archive_entry_mtime_is_set(item) && archive_entry_mtime(item) >= 0
                              ? archive_entry_mtime(item)
                              : fallback;
    auto entry = make_entry(std::move(*member_path), archive_entry_size(item), modified_at);
    if (!entry) continue;
    if (auto taken = sink(std::move(*entry)); !taken) return taken;
  }
}

}  // namespace

Error archive_unsupported_format() {
  return Error(ErrorCode::kUnsupported, "Unsupported archive format");
}

Error archive_password_protected() {
  return Error(ErrorCode::kPermissionDenied, "Archive is password protected");
}

Error archive_corrupted(std::string_view text) {
  return Error(ErrorCode::kDataLoss, fmt::format("Archive is corrupted: {}", text));
}

// The text begins like that of archive_corrupted, so only the code kNotFound tells the two apart.
Error archive_member_not_found(std::string_view text) {
  return Error(ErrorCode::kNotFound, fmt::format("Archive is corrupted: {}", text));
}

Error archive_io_error(const Error& cause) { return cause.context("I/O error"); }

Error archive_io_error_of_errno(int error_number) {
  return archive_io_error(platform::system_error(error_number));
}

// Expects the extension without its dot, in any case. A bare "gz", "bz2" or "xz" is no archive
// here, because it names a single compressed file; the double endings are handled in
// archive_kind_of.
ArchiveKind archive_kind_from_extension(std::string_view extension) {
  std::string lower = unicode_lower(extension);
  if (lower == "zip") return ArchiveKind::kZip;
  if (lower == "tar") return ArchiveKind::kTar;
  if (lower == "tgz") return ArchiveKind::kTarGz;
  if (lower == "tbz2") return ArchiveKind::kTarBz2;
  if (lower == "txz") return ArchiveKind::kTarXz;
  if (lower == "7z") return ArchiveKind::kSevenZip;
  return ArchiveKind::kNotArchive;
}

ArchiveKind archive_kind_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // A path ending in a slash has an empty file name and so is not an archive, nor is one whose
  // name is not UTF-8.
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
    return ArchiveKind::kNotArchive;
  }
  const std::string lower = unicode_lower(name);
  static constexpr std::pair<std::string_view, ArchiveKind> kEndings[] = {
      {".tar.gz", ArchiveKind::kTarGz},   {".tgz", ArchiveKind::kTarGz},
      {".tar.bz2", ArchiveKind::kTarBz2}, {".tbz2", ArchiveKind::kTarBz2},
      {".tar.xz", ArchiveKind::kTarXz},   {".txz", ArchiveKind::kTarXz},
  };
  // Double endings are tried first, because the last extension of "a.tar.gz" is just "gz", which
  // alone is not recognized.
  for (auto [ending, kind] : kEndings) {
    if (lower.ends_with(ending)) return kind;
  }
  std::optional<std::string_view> extension = name_extension(name);
  return extension ? archive_kind_from_extension(*extension) : ArchiveKind::kNotArchive;
}

// Keeps the last component that is neither empty nor ".": "a/b/./" gives "b" and "a/../b" gives
// "b". "a/.." and "/" name no file and give nullopt. Only "/" separates.
std::optional<std::string> member_file_name(std::string_view member_path) {
  std::string_view last;
  size_t start = 0;
  // `<=` lets a path that ends in "/" make one last pass with an empty component; after that start
  // is size + 1 and the loop ends.
  while (start <= member_path.size()) {
    size_t slash = member_path.find('/', start);
    if (slash == std::string_view::npos) slash = member_path.size();
    std::string_view component = member_path.substr(start, slash - start);
    if (!component.empty() && component != ".") last = component;
    start = slash + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  return std::string(last);
}

// The content is not examined here, so a zip file named "x.dat" is refused as unsupported without
// being opened.
Status read_archive_entries(const std::filesystem::path& path, const ArchiveEntrySink& sink) {
  switch (archive_kind_of(path)) {
    case ArchiveKind::kZip:
      return list_zip_entries(path, sink);
    case ArchiveKind::kTar:
    case ArchiveKind::kTarGz:
    case ArchiveKind::kTarBz2:
    case ArchiveKind::kTarXz:
    case ArchiveKind::kSevenZip:
      return list_stream_entries(path, archive_kind_of(path), sink);
    case ArchiveKind::kNotArchive:
      break;
  }
  return std::unexpected(archive_unsupported_format());
}

}  // namespace kendrivel::indexer
