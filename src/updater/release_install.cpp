/*
 * Unpacks a release archive into a staging folder beside the running application and renames the
 * new executable over the old one. The archive is read twice: once to prove that it holds the
 * application alone, then to write it out. The caller makes the StagingFolder first and keeps it
 * alive until switch_executable has moved the file out, since its destructor deletes whatever is
 * left.
 */
#include "updater/release_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/file_system.h"
#include "platform/system_error.h"
#include "util/expected_macros.h"
#include "util/unique_fd.h"

namespace kendrivel::updater {
namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

Result<ArchivePtr> open_archive(const std::filesystem::path& file) {
  // The unique_ptr frees the reader on every return. On failure the message is formatted first,
  // while the reader that owns the error string still exists.
  ArchivePtr reader(archive_read_new(), &archive_read_free);
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  if (archive_read_open_filename(reader.get(), file.c_str(), 1 << 16) != ARCHIVE_OK) {
    return fail(ErrorCode::kDataLoss, "the release archive cannot be read: {}",
                archive_error_string(reader.get()));
  }
  return reader;
}

// The archive's one entry must be the executable; a first pass reads only the headers.
Status check_entries(const std::filesystem::path& file, const std::string& name) {
  ASSIGN_OR_RETURN(ArchivePtr reader, open_archive(file));
  archive_entry* entry = nullptr;
  int found = 0;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    // An entry without a path name becomes "", which cannot equal the application's name and is
    // refused.
    std::string path = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (path == "./" || path == ".") continue;
    // Tar files made from "." prefix their entries, so "./app" is compared as "app".
    if (path.starts_with("./")) path.erase(0, 2);
    if (path != name || archive_entry_filetype(entry) != AE_IFREG) {
      return fail(ErrorCode::kDataLoss, "the release archive holds more than the application: {}",
                  path);
    }
    ++found;
  }
  // Any status but ARCHIVE_OK ends the loop, a libarchive warning included; only a clean end of
  // the archive is accepted.
  if (status != ARCHIVE_EOF) {
    return fail(ErrorCode::kDataLoss, "the release archive cannot be read: {}",
                archive_error_string(reader.get()));
  }
  // This refuses an empty archive, and also one that holds the name twice, where `found` is 2.
  if (found != 1) return fail(ErrorCode::kDataLoss, "the release archive does not hold {}", name);
  return {};
}

// write() may take fewer bytes than offered, so the loop moves on by what was written and repeats
// a call interrupted by a signal.
Status write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::last_system_error());
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return {};
}

}  // namespace

bool is_package_managed(const std::filesystem::path& executable) {
  // If no canonical path can be had, the path is judged as given. Normalizing it first keeps
  // "/usr/../opt/app" from counting as being under "/usr/".
  std::filesystem::path real = platform::canonical_path(executable).value_or(executable);
  const std::string text = real.lexically_normal().string();
  return text.starts_with("/usr/");
}

Result<StagingFolder> StagingFolder::beside(const std::filesystem::path& executable) {
  ASSIGN_OR_RETURN(std::filesystem::path path, platform::make_staging_folder(executable),
                   "cannot prepare the update beside the application");
  return StagingFolder(std::move(path));
}

// The source's path is emptied so that its destructor does not delete the folder the new object
// now owns.
StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  // A destructor has no way to return an error, so a folder that stays behind is only logged.
  if (auto removed = platform::remove_tree(path_); !removed) {
    spdlog::warn("updater: cannot remove {}: {}", path_.string(), removed.error().message());
  }
}

Result<std::filesystem::path> unpack_application(const std::filesystem::path& archive_file,
                                                 const StagingFolder& staging,
                                                 const std::filesystem::path& executable) {
  const std::string name = executable.filename().string();
  // Nothing is written before the whole list of entries has passed.
  RETURN_IF_ERROR(check_entries(archive_file, name));

  // The first pass ran its reader to the end, so the content needs a fresh one.
  ASSIGN_OR_RETURN(ArchivePtr reader, open_archive(archive_file));
  archive_entry* entry = nullptr;
  // Skips a leading "./" folder entry; the check above leaves exactly one regular file to stop at.
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    if (archive_entry_filetype(entry) == AE_IFREG) break;
  }
  const std::filesystem::path target = staging.path() / name;
  // The file takes its name from `executable`, not from the archive. O_EXCL makes an entry already
  // standing there an error instead of overwriting it.
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (!out.valid()) return std::unexpected(platform::last_system_error());
  std::vector<char> buffer(1 << 16);
  while (true) {
    la_ssize_t read = archive_read_data(reader.get(), buffer.data(), buffer.size());
    if (read < 0) {
      return fail(ErrorCode::kDataLoss, "the release archive cannot be read: {}",
                  archive_error_string(reader.get()));
    }
    // Zero marks the end of the entry's data, while negative values are errors and were handled
    // above.
    if (read == 0) break;
    RETURN_IF_ERROR(write_all(out.get(), buffer.data(), static_cast<size_t>(read)),
                    "cannot write the new application");
  }
  // The mode is given whatever the process's umask is.
  if (::fchmod(out.get(), 0755) != 0 || ::fsync(out.get()) != 0) {
    return std::unexpected(
        platform::last_system_error().context("cannot write the new application"));
  }
  // The path lies inside `staging`, so it is valid only as long as that folder object lives.
  return target;
}

Status switch_executable(const std::filesystem::path& unpacked,
                         const std::filesystem::path& executable) {
  RETURN_IF_ERROR(platform::rename_entry(unpacked, executable), "cannot switch to the new version");
  // The rename is on disk before the restart starts the new copy.
  if (auto flushed = platform::flush_file(executable.parent_path()); !flushed) {
    // The new version already stands under the name, so a failed flush is logged and the switch
    // still counts as done.
    spdlog::warn("updater: cannot flush {}: {}", executable.parent_path().string(),
                 flushed.error().message());
  }
  return {};
}

}  // namespace kendrivel::updater
