/*
 * Writes archive members to disk, either one member into a folder of its own or a whole archive
 * into a destination. The archive's name picks the route: a ZIP is looked up through its member
 * list, while tar and 7z are read front to back as a stream. Both routes end in write_file, which
 * shows each block to the InflationGuard before writing it and commits the file only once the read
 * has succeeded. One guard serves a whole extraction, so its running total spans the members.
 */
#include "indexer/archive_extract.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "indexer/archive_stream.h"
#include "indexer/extract_tree.h"
#include "indexer/zip_reader.h"
#include "platform/private_temp.h"
#include "util/expected_macros.h"
#include "util/siphash.h"

namespace kendrivel::indexer {
namespace {

// Stands in when the member path yields no usable file name, as with "docs/..", or when the name
// holds a NUL byte.
constexpr const char* kFallbackCopyName = "extracted_file";

// The descriptor passes straight into a UniqueFd, which owns it from then on; O_CLOEXEC keeps it
// out of programs the process starts.
Result<ZipReader> open_zip(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(archive_io_error_of_errno(errno));
  return ZipReader::open(UniqueFd(fd));
}

// Stops an extraction whose output grows past what a real archive holds (a "zip bomb"): one
// member of more than 10 GB, or everything written so far more than 1000 times the archive's
// size on disk. The ratio counts only past 16 MiB, so that a small file of one repeated byte,
// which compresses to almost nothing, still unpacks.
class InflationGuard {
 public:
  // Decimal gigabytes, and the comparisons are strict: a member of exactly 10,000,000,000 bytes
  // still passes.
  static constexpr uint64_t kMaxMemberBytes = 10'000'000'000;
  static constexpr uint64_t kMaxRatio = 1000;
  // 16,777,216 bytes. For a 10,000-byte archive this floor is the effective limit, since 1000
  // times its size is only 10,000,000.
  static constexpr uint64_t kRatioFloorBytes = 16 << 20;

  // Takes the size once, before unpacking begins; stat follows a link, so the size is that of the
  // file behind it.
  static Result<InflationGuard> for_archive(const std::filesystem::path& archive_path) {
    struct stat metadata;
    if (::stat(archive_path.c_str(), &metadata) != 0) {
      return std::unexpected(archive_io_error_of_errno(errno));
    }
    return InflationGuard(static_cast<uint64_t>(metadata.st_size));
  }

  // Refuses a member whose recorded size is already too large, before anything is written.
  Result<void> check_declared(std::string_view member, uint64_t declared) const {
    if (declared > kMaxMemberBytes) return std::unexpected(too_large(member));
    return {};
  }

  // Must run before the block is written, with member_bytes already including it. The total is
  // never reset between members, so many small ones can reach the ratio together.
  Result<void> count(std::string_view member, uint64_t member_bytes, size_t added) {
    total_ += added;
    if (member_bytes > kMaxMemberBytes) return std::unexpected(too_large(member));
    // Dividing the total avoids the overflow that multiplying the archive size could bring. The
    // division rounds down: for a 20,000-byte archive, 20,000,999 bytes give 20,000 and pass,
    // while 20,001,000 give 20,001 and stop.
    if (total_ > kRatioFloorBytes && total_ / kMaxRatio > archive_size_) {
      return std::unexpected(archive_corrupted(
          fmt::format("'{}' is not extracted: the archive unpacks to more than {} times its size",
                      member, kMaxRatio)));
    }
    return {};
  }

 private:
  explicit InflationGuard(uint64_t archive_size) : archive_size_(archive_size) {}
  static Error too_large(std::string_view member) {
    return archive_corrupted(
        fmt::format("'{}' is not extracted: it unpacks to more than 10 GB", member));
  }
  uint64_t archive_size_;
  uint64_t total_ = 0;
};

// Streams into an output file under the guard's watch, then puts it in place.
template <typename Read>
Result<void> write_file(ExtractTree& tree, const PathComponents& path, Read&& read,
                        std::optional<int64_t> modified_at, InflationGuard& guard,
                        std::string_view member) {
  // The file is created before the first block is read, so callers do their refusals (missing,
  // encrypted, declared too large) before calling this.
  ASSIGN_OR_RETURN(auto file, tree.create_file(path));
  uint64_t written = 0;
  auto copied = read([&](std::string_view data) -> Result<void> {
    written += data.size();
    if (auto allowed = guard.count(member, written, data.size()); !allowed) return allowed;
    return file.write(data);
  });
  // Covers a reader's failure as well as a refusal by the guard or a failed write, and returns
  // before commit, so a partial file is not put in place.
  if (!copied) return copied;
  return file.commit(modified_at);
}

// An entry without a recorded size answers 0, which passes check_declared and leaves the limit to
// count() as the data arrives. A negative size turns into a huge unsigned number and is refused.
uint64_t declared_size(archive_entry* entry) {
  return archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
}

// Whole seconds; nullopt when the archive records no time.
std::optional<int64_t> stored_time(archive_entry* entry) {
  if (!archive_entry_mtime_is_set(entry)) return std::nullopt;
  return archive_entry_mtime(entry);
}

Result<void> extract_zip_member(const std::filesystem::path& archive_path,
                                std::string_view member_path, ExtractTree& folder,
                                const PathComponents& copy, InflationGuard& guard) {
  ASSIGN_OR_RETURN(auto reader, open_zip(archive_path));
  const ZipMember* member = reader.find(member_path);
  if (member == nullptr) {
    return std::unexpected(
        archive_member_not_found("File not found in archive: specified file not found in archive"));
  }
  // Encryption and declared size are checked before write_file, so a refused member creates no
  // output file. The copy is committed without a modification time.
  if (member->is_encrypted()) return std::unexpected(archive_password_protected());
  if (auto allowed = guard.check_declared(member_path, member->uncompressed_size); !allowed) {
    return allowed;
  }
  return write_file(
      folder, copy, [&](const ZipSink& sink) { return reader.read_member(*member, sink); },
      std::nullopt, guard, member_path);
}

// The tar family and 7z: the archive is read from its start up to the first entry whose path
// is the member path, byte for byte.
Result<void> extract_stream_member(const std::filesystem::path& archive_path, ArchiveKind kind,
                                   std::string_view member_path, ExtractTree& folder,
                                   const PathComponents& copy, InflationGuard& guard) {
  ASSIGN_OR_RETURN(auto stream, ArchiveStream::open(archive_path, kind));
  for (;;) {
    ASSIGN_OR_RETURN(auto next, stream.next());
    if (next == nullptr) break;
    // The comparison uses the entry's text form, in which bytes that are not UTF-8 have been
    // replaced, so member_path must be in that form too. An entry without a path compares unequal
    // and is skipped.
    if (entry_path_text(next) != member_path) continue;
    if (auto allowed = guard.check_declared(member_path, declared_size(next)); !allowed) {
      return allowed;
    }
    return write_file(
        folder, copy, [&](const ZipSink& sink) { return stream.read_data(sink); }, std::nullopt,
        guard, member_path);
  }
  // Reached only after the whole archive has been read without a match.
  return std::unexpected(
      archive_member_not_found(fmt::format("File '{}' not found in archive", member_path)));
}

// Goes over the member list twice: first to learn whether every file is encrypted, then to write.
// With two files out of two encrypted it fails before writing; with one out of three it skips that
// one and answers 2, provided the other paths are accepted.
Result<uint64_t> extract_zip_to(const std::filesystem::path& archive_path, ExtractTree& tree,
                                InflationGuard& guard) {
  ASSIGN_OR_RETURN(auto reader, open_zip(archive_path));
  size_t files = 0, encrypted = 0;
  for (const ZipMember& member : reader.members()) {
    if (member.is_directory()) continue;
    ++files;
    if (member.is_encrypted()) ++encrypted;
  }
  // Nothing can be unpacked without the password: say so rather than unpack nothing.
  if (files > 0 && encrypted == files) return std::unexpected(archive_password_protected());
  uint64_t count = 0;
  for (const ZipMember& member : reader.members()) {
    if (member.is_encrypted()) continue;
    // No value means the path is not accepted as lying inside the destination; the member is
    // skipped and not counted.
    std::optional<PathComponents> path = enclosed_components(member.name(), false);
    if (!path) continue;
    if (member.is_directory()) {
      RETURN_IF_ERROR(tree.make_folder(*path));
      continue;
    }
    // Kept in a local because the guard and write_file take the name as a view.
    const std::string name = member.name();
    // An error here or in the write ends the whole extraction, and files already committed are not
    // taken back.
    RETURN_IF_ERROR(guard.check_declared(name, member.uncompressed_size));
    RETURN_IF_ERROR(write_file(
        tree, *path, [&](const ZipSink& sink) { return reader.read_member(member, sink); },
        std::nullopt, guard, name));
    ++count;
  }
  return count;
}

// Handles each entry fully before asking for the next, because the stream reads forward only and
// the entry belongs to the stream's current position. Links are made for tar only.
Result<uint64_t> extract_stream_to(const std::filesystem::path& archive_path, ArchiveKind kind,
                                   ExtractTree& tree, InflationGuard& guard) {
  const bool tar = kind != ArchiveKind::kSevenZip;
  ASSIGN_OR_RETURN(auto stream, ArchiveStream::open(archive_path, kind));
  uint64_t count = 0;
  for (;;) {
    ASSIGN_OR_RETURN(auto next, stream.next());
    archive_entry* entry = next;
    if (entry == nullptr) return count;
    const mode_t type = archive_entry_filetype(entry);
    const char* hard_link = archive_entry_hardlink(entry);
    // A tar counts every entry that is not a folder; a 7z counts its destination's files after.
    if (tar && type != AE_IFDIR) ++count;
    // The raw bytes form the path on disk, so a name that is not UTF-8 keeps its bytes; the
    // converted text further down serves only for the guard's messages.
    std::optional<std::string> raw_path = entry_path_bytes(entry);
    std::optional<PathComponents> path =
        raw_path ? enclosed_components(*raw_path, tar) : std::nullopt;
    if (!path) continue;
    // Starts as success, so an entry that matches no branch, or a hard link whose target is not
    // accepted, falls through to the check below and the loop goes on.
    Result<void> done;
    // Tested before the file type, so that an entry naming a link target is linked instead of
    // being written out as a file.
    if (tar && hard_link != nullptr) {
      std::optional<PathComponents> target = enclosed_components(hard_link, true);
      if (target) done = tree.make_hard_link(*path, *target);
    } else if (type == AE_IFDIR) {
      done = tree.make_folder(*path);
    } else if (type == AE_IFREG) {
      const std::string name = entry_path_text(entry).value_or("");
      done = guard.check_declared(name, declared_size(entry));
      if (done) {
        done = write_file(
            tree, *path, [&](const ZipSink& sink) { return stream.read_data(sink); },
            stored_time(entry), guard, name);
      }
    } else if (tar && type == AE_IFLNK && archive_entry_symlink(entry) != nullptr) {
      done = tree.make_symlink(*path, archive_entry_symlink(entry));
    }
    // Devices, pipes and sockets are passed over.
    RETURN_IF_ERROR(done);
  }
}

}  // namespace

// Passes a temp folder error on unchanged, whereas extract_archive_member turns the same error
// into an archive I/O error.
Result<std::filesystem::path> temp_extraction_root() {
  auto temp = platform::private_temp_dir();
  if (!temp) return temp;
  return *temp / kExtractionFolderName;
}

uint64_t extraction_folder_hash(std::string_view archive_path, std::string_view member_path) {
  // Keyed afresh in every process, so that no archive can be made whose member shares another
  // item's folder (and overwrites its copy); the copies live no longer than the process.
  static const std::pair<uint64_t, uint64_t> keys = [] {
    // Each call gives 32 bits, so two are joined for each 64-bit key. The static is initialised
    // once even when several threads arrive together, which keeps the hash stable for the life of
    // the process.
    std::random_device random;
    auto draw = [&] { return (uint64_t{random()} << 32) | random(); };
    return std::pair<uint64_t, uint64_t>(draw(), draw());
  }();
  SipHasher13 hasher(keys.first, keys.second);
  hasher.write(archive_path);
  hasher.write(member_path);
  hasher.write("\xff");
  return hasher.finish();
}

Result<std::filesystem::path> extract_archive_member(const std::filesystem::path& archive_path,
                                                     std::string_view member_path) {
  const ArchiveKind kind = archive_kind_of(archive_path);
  if (kind == ArchiveKind::kNotArchive) return std::unexpected(archive_unsupported_format());
  auto temp = platform::private_temp_dir();
  if (!temp) return std::unexpected(archive_io_error(temp.error()));
  // Hex without padding, so the folder name has between 1 and 16 digits.
  const std::string hash =
      fmt::format("{:x}", extraction_folder_hash(archive_path.native(), member_path));
  std::string name = member_file_name(member_path).value_or(kFallbackCopyName);
  // A std::string can carry a NUL, but a system call would cut the name off there and the file
  // would not match the path returned.
  if (name.find('\0') != std::string::npos) name = kFallbackCopyName;
  ASSIGN_OR_RETURN(auto tree, ExtractTree::open_private(*temp, {kExtractionFolderName, hash}));
  ASSIGN_OR_RETURN(auto guard, InflationGuard::for_archive(archive_path));
  RETURN_IF_ERROR(
      kind == ArchiveKind::kZip
          ? extract_zip_member(archive_path, member_path, tree, {name}, guard)
          : extract_stream_member(archive_path, kind, member_path, tree, {name}, guard));
  // Must be built from the same parts as the folders and name handed to the tree above, or the
  // caller gets a path where no copy lies.
  return *temp / kExtractionFolderName / hash / name;
}

Result<uint64_t> extract_archive_to(const std::filesystem::path& archive_path,
                                    const std::filesystem::path& destination) {
  const ArchiveKind kind = archive_kind_of(archive_path);
  if (kind == ArchiveKind::kNotArchive) return std::unexpected(archive_unsupported_format());
  // Taken before the destination is opened, so an archive that cannot be examined fails without
  // the destination being made.
  ASSIGN_OR_RETURN(auto guard, InflationGuard::for_archive(archive_path));
  ASSIGN_OR_RETURN(auto tree, ExtractTree::open(destination));
  if (kind == ArchiveKind::kZip) return extract_zip_to(archive_path, tree, guard);
  ASSIGN_OR_RETURN(uint64_t count, extract_stream_to(archive_path, kind, tree, guard));
  // extract_stream_to counts only tar entries and answers 0 for a 7z, hence the walk over the
  // destination.
  return kind == ArchiveKind::kSevenZip ? count_files_in_tree(destination) : count;
}

// A folder that cannot be opened answers 0, and an error while advancing ends the walk with the
// count so far.
uint64_t count_files_in_tree(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::recursive_directory_iterator entries(folder, fs::directory_options::skip_permission_denied,
                                           error);
  uint64_t count = 0;
  for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
    std::error_code unreadable;
    // Examines the entry itself, not what a link points to, so a link to a folder counts as one.
    // The separate error code keeps one unreadable entry from ending the loop.
    const fs::file_status status = entries->symlink_status(unreadable);
    if (!unreadable && status.type() != fs::file_type::directory) ++count;
  }
  return count;
}

}  // namespace kendrivel::indexer
