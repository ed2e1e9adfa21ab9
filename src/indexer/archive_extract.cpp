#include "indexer/archive_extract.h"

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "indexer/archive_stream.h"
#include "indexer/extract_tree.h"
#include "indexer/zip_reader.h"
#include "platform/private_temp.h"
#include "util/siphash.h"

namespace kendrivel::indexer {
namespace {

constexpr const char* kFallbackCopyName = "extracted_file";

ArchiveResult<ZipReader> open_zip(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ArchiveError::from_errno(errno));
  return ZipReader::open(UniqueFd(fd));
}

// Streams into an output file, then puts it in place.
template <typename Read>
ArchiveResult<void> write_file(ExtractTree& tree, const PathComponents& path, Read&& read,
                               std::optional<int64_t> modified_at) {
  auto file = tree.create_file(path);
  if (!file) return std::unexpected(file.error());
  if (auto copied = read([&](std::string_view data) { return file->write(data); }); !copied) {
    return copied;
  }
  return file->commit(modified_at);
}

std::optional<int64_t> stored_time(archive_entry* entry) {
  if (!archive_entry_mtime_is_set(entry)) return std::nullopt;
  return archive_entry_mtime(entry);
}

ArchiveResult<void> extract_zip_member(const std::filesystem::path& archive_path,
                                       std::string_view member_path, ExtractTree& folder,
                                       const PathComponents& copy) {
  auto reader = open_zip(archive_path);
  if (!reader) return std::unexpected(reader.error());
  const ZipMember* member = reader->find(member_path);
  if (member == nullptr) {
    return std::unexpected(
        ArchiveError::corrupted("File not found in archive: specified file not found in archive"));
  }
  if (member->is_encrypted()) return std::unexpected(ArchiveError::password_protected());
  return write_file(
      folder, copy, [&](const ZipSink& sink) { return reader->read_member(*member, sink); },
      std::nullopt);
}

// The tar family and 7z: the archive is read from its start up to the first entry whose path
// is the member path, byte for byte.
ArchiveResult<void> extract_stream_member(const std::filesystem::path& archive_path,
                                          ArchiveKind kind, std::string_view member_path,
                                          ExtractTree& folder, const PathComponents& copy) {
  auto stream = ArchiveStream::open(archive_path, kind);
  if (!stream) return std::unexpected(stream.error());
  for (;;) {
    auto next = stream->next();
    if (!next) return std::unexpected(next.error());
    if (*next == nullptr) break;
    if (entry_path_text(*next) != member_path) continue;
    return write_file(
        folder, copy, [&](const ZipSink& sink) { return stream->read_data(sink); }, std::nullopt);
  }
  return std::unexpected(
      ArchiveError::corrupted(fmt::format("File '{}' not found in archive", member_path)));
}

ArchiveResult<uint64_t> extract_zip_to(const std::filesystem::path& archive_path,
                                       ExtractTree& tree) {
  auto reader = open_zip(archive_path);
  if (!reader) return std::unexpected(reader.error());
  size_t files = 0, encrypted = 0;
  for (const ZipMember& member : reader->members()) {
    if (member.is_directory()) continue;
    ++files;
    if (member.is_encrypted()) ++encrypted;
  }
  // Nothing can be unpacked without the password: say so rather than unpack nothing.
  if (files > 0 && encrypted == files) return std::unexpected(ArchiveError::password_protected());
  uint64_t count = 0;
  for (const ZipMember& member : reader->members()) {
    if (member.is_encrypted()) continue;
    std::optional<PathComponents> path = enclosed_components(member.name(), false);
    if (!path) continue;
    if (member.is_directory()) {
      if (auto made = tree.make_folder(*path); !made) return std::unexpected(made.error());
      continue;
    }
    auto written = write_file(
        tree, *path, [&](const ZipSink& sink) { return reader->read_member(member, sink); },
        std::nullopt);
    if (!written) return std::unexpected(written.error());
    ++count;
  }
  return count;
}

ArchiveResult<uint64_t> extract_stream_to(const std::filesystem::path& archive_path,
                                          ArchiveKind kind, ExtractTree& tree) {
  const bool tar = kind != ArchiveKind::kSevenZip;
  auto stream = ArchiveStream::open(archive_path, kind);
  if (!stream) return std::unexpected(stream.error());
  uint64_t count = 0;
  for (;;) {
    auto next = stream->next();
    if (!next) return std::unexpected(next.error());
    archive_entry* entry = *next;
    if (entry == nullptr) return count;
    const mode_t type = archive_entry_filetype(entry);
    const char* hard_link = archive_entry_hardlink(entry);
    // A tar counts every entry that is not a folder; a 7z counts the files it writes.
    if (tar && type != AE_IFDIR) ++count;
    std::optional<std::string> raw_path = entry_path_bytes(entry);
    std::optional<PathComponents> path =
        raw_path ? enclosed_components(*raw_path, tar) : std::nullopt;
    if (!path) continue;
    ArchiveResult<void> done;
    if (tar && hard_link != nullptr) {
      std::optional<PathComponents> target = enclosed_components(hard_link, true);
      if (target) done = tree.make_hard_link(*path, *target);
    } else if (type == AE_IFDIR) {
      done = tree.make_folder(*path);
    } else if (type == AE_IFREG) {
      done = write_file(
          tree, *path, [&](const ZipSink& sink) { return stream->read_data(sink); },
          stored_time(entry));
      if (done && !tar) ++count;
    } else if (tar && type == AE_IFLNK && archive_entry_symlink(entry) != nullptr) {
      done = tree.make_symlink(*path, archive_entry_symlink(entry));
    }
    // Devices, pipes and sockets are passed over.
    if (!done) return std::unexpected(done.error());
  }
}

}  // namespace

Result<std::filesystem::path> temp_extraction_root() {
  auto temp = platform::private_temp_dir();
  if (!temp) return temp;
  return *temp / kExtractionFolderName;
}

uint64_t extraction_folder_hash(std::string_view archive_path, std::string_view member_path) {
  SipHasher13 hasher;
  hasher.write(archive_path);
  hasher.write(member_path);
  hasher.write("\xff");
  return hasher.finish();
}

ArchiveResult<std::filesystem::path> extract_archive_member(
    const std::filesystem::path& archive_path, std::string_view member_path) {
  const ArchiveKind kind = archive_kind_of(archive_path);
  if (kind == ArchiveKind::kNotArchive) return std::unexpected(ArchiveError::unsupported_format());
  auto root = temp_extraction_root();
  if (!root) return std::unexpected(ArchiveError::io(root.error().message()));
  const std::filesystem::path folder =
      *root / fmt::format("{:x}", extraction_folder_hash(archive_path.native(), member_path));
  std::string name = member_file_name(member_path).value_or(kFallbackCopyName);
  if (name.find('\0') != std::string::npos) name = kFallbackCopyName;
  auto tree = ExtractTree::open(folder);
  if (!tree) return std::unexpected(tree.error());
  ArchiveResult<void> extracted =
      kind == ArchiveKind::kZip
          ? extract_zip_member(archive_path, member_path, *tree, {name})
          : extract_stream_member(archive_path, kind, member_path, *tree, {name});
  if (!extracted) return std::unexpected(extracted.error());
  return folder / name;
}

ArchiveResult<uint64_t> extract_archive_to(const std::filesystem::path& archive_path,
                                           const std::filesystem::path& destination) {
  const ArchiveKind kind = archive_kind_of(archive_path);
  if (kind == ArchiveKind::kNotArchive) return std::unexpected(ArchiveError::unsupported_format());
  auto tree = ExtractTree::open(destination);
  if (!tree) return std::unexpected(tree.error());
  return kind == ArchiveKind::kZip ? extract_zip_to(archive_path, *tree)
                                   : extract_stream_to(archive_path, kind, *tree);
}

Status cleanup_temp_extractions() {
  auto root = temp_extraction_root();
  if (!root) return std::unexpected(root.error());
  std::error_code ec;
  std::filesystem::remove_all(*root, ec);
  if (ec) return fail("Failed to remove {}: {}", root->string(), ec.message());
  return {};
}

}  // namespace kendrivel::indexer
