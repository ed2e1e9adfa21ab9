#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/system_error.h"
#include "util/cancellation.h"
#include "util/expected_macros.h"
#include "util/unique_fd.h"

namespace kendrivel::platform {
namespace {

namespace fs = std::filesystem;

Error last_error() { return last_system_error(); }
Error error_of(int code) { return system_error(code); }

EntryInfo info_of(const struct stat& st) {
  EntryInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = EntryKind::kFile;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = EntryKind::kFolder;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = EntryKind::kLink;
  }
  info.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  info.modified = st.st_mtim.tv_sec;
  info.mode = st.st_mode & 07777;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return info;
}

fs::path parent_folder(const fs::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

Error copy_cancelled() { return Error(ErrorCode::kCancelled, "Cancelled"); }

// Moves the bytes in the kernel where it can (copy_file_range, then sendfile) and through a
// buffer where it cannot. The pieces are small enough that a cancel of the operation the thread
// works for is seen within a fraction of a second on a slow disk.
Result<uint64_t> copy_contents(int in, int out) {
  uint64_t copied = 0;
  constexpr size_t kChunk = size_t{16} << 20;
  bool kernel_copy = true;
  while (kernel_copy) {
    if (current_work_cancelled()) return std::unexpected(copy_cancelled());
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n == 0) return copied;
    if (n > 0) {
      copied += static_cast<uint64_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
        errno != EBADF) {
      return std::unexpected(last_error());
    }
    kernel_copy = false;
  }
  off_t offset = static_cast<off_t>(copied);
  while (true) {
    if (current_work_cancelled()) return std::unexpected(copy_cancelled());
    ssize_t n = sendfile(out, in, &offset, kChunk);
    if (n == 0) return copied;
    if (n > 0) {
      copied += static_cast<uint64_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
    break;
  }
  if (lseek(in, offset, SEEK_SET) < 0) return std::unexpected(last_error());
  std::vector<char> buffer(size_t{1} << 20);
  while (true) {
    if (current_work_cancelled()) return std::unexpected(copy_cancelled());
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n == 0) return copied;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    for (ssize_t written = 0; written < n;) {
      ssize_t w = write(out, buffer.data() + written, static_cast<size_t>(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
      }
      written += w;
    }
    copied += static_cast<uint64_t>(n);
  }
}

// Writes the source's bytes, permission bits and times into an open new file, checking that
// the copy has the size the source had.
Result<uint64_t> fill_copy(int in, const struct stat& source, int out) {
  auto copied = copy_contents(in, out);
  if (!copied) return copied;
  struct stat written;
  if (fstat(out, &written) != 0) return std::unexpected(last_error());
  if (*copied != static_cast<uint64_t>(source.st_size) || written.st_size != source.st_size) {
    return std::unexpected(system_error(EIO, "the copy's size differs from the source's"));
  }
  if (fchmod(out, source.st_mode & 07777) != 0) return std::unexpected(last_error());
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (futimens(out, times) != 0) return std::unexpected(last_error());
  return copied;
}

// Only a regular file is read: a pipe would hold the open until a writer came and the read
// until it left, a device may never end. O_NONBLOCK keeps the open itself from waiting.
Result<std::pair<UniqueFd, struct stat>> open_source(const fs::path& from) {
  UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in.valid()) return std::unexpected(last_error());
  struct stat source;
  if (fstat(in.get(), &source) != 0) return std::unexpected(last_error());
  if (S_ISDIR(source.st_mode)) return std::unexpected(error_of(EISDIR));
  if (!S_ISREG(source.st_mode)) {
    return std::unexpected(system_error(EINVAL, "neither a file nor a folder"));
  }
  const int flags = fcntl(in.get(), F_GETFL);
  if (flags < 0 || fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(last_error());
  }
  return std::pair<UniqueFd, struct stat>(std::move(in), source);
}

constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

constexpr std::string_view kStagingPrefix = ".kendrivel-";
constexpr const char* kStagingMarker = ".kendrivel-owner";

// "<boot id> <process id> <start time>" of a running process, from /proc; empty when there is
// no such process.
std::string process_identity(const std::string& pid) {
  std::string boot;
  std::ifstream boot_file("/proc/sys/kernel/random/boot_id");
  std::getline(boot_file, boot);
  std::ifstream stat_file("/proc/" + pid + "/stat");
  std::string line;
  if (boot.empty() || !std::getline(stat_file, line)) return {};
  // The command's name, in parentheses, may hold spaces: the fields are counted after it.
  const size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return {};
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  for (int number = 3; fields >> field; ++number) {
    if (number == 22) return boot + " " + pid + " " + field;
  }
  return {};
}

// A staging folder, removed with what is left in it when it goes out of scope.
class StagingFolder {
 public:
  static Result<StagingFolder> beside(const fs::path& target) {
    auto made = make_staging_folder(target);
    if (!made) return std::unexpected(made.error());
    return StagingFolder(std::move(*made));
  }
  StagingFolder(StagingFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    if (!path_.empty()) (void)remove_tree(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

Status remove_folder_contents(int folder) {
  UniqueFd listing_fd(dup(folder));
  if (!listing_fd.valid()) return std::unexpected(last_error());
  DIR* listing = fdopendir(listing_fd.get());
  if (listing == nullptr) return std::unexpected(last_error());
  listing_fd.release();
  struct Closer {
    DIR* dir;
    ~Closer() { closedir(dir); }
  } closer{listing};
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return std::unexpected(last_error());
  // A staging folder's marker goes last: a process that ends while its staging folder is being
  // removed leaves one that still names it, so the next sweep can tell it is abandoned.
  std::ranges::stable_partition(names,
                                [](const std::string& name) { return name != kStagingMarker; });
  for (const auto& name : names) {
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(last_error());
    }
    if (S_ISDIR(st.st_mode)) {
      UniqueFd child(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid()) return std::unexpected(last_error());
      if (auto removed = remove_folder_contents(child.get()); !removed) return removed;
      if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(last_error());
    } else if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(last_error());
    }
  }
  return {};
}

}  // namespace

Result<EntryInfo> entry_info(const fs::path& path, Links links) {
  struct stat st;
  int rc = links == Links::kFollow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(last_error());
  return info_of(st);
}

bool entry_exists(const fs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool same_entry(const fs::path& a, const fs::path& b, Links links) {
  auto first = entry_info(a, links);
  auto second = entry_info(b, links);
  return first && second && first->device == second->device && first->inode == second->inode;
}

Status rename_entry(const fs::path& from, const fs::path& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return std::unexpected(error_of(EEXIST));
  return rename_entry(from, to);
}

Status make_folder(const fs::path& path, uint32_t mode) {
  if (mkdir(path.c_str(), mode) != 0) return std::unexpected(last_error());
  return {};
}

Status make_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(error_of(ec.value()));
  if (!fs::is_directory(path, ec)) return std::unexpected(error_of(ENOTDIR));
  return {};
}

Status copy_folder_attributes(const EntryInfo& from, const fs::path& to) {
  if (chmod(to.c_str(), from.mode) != 0) return std::unexpected(last_error());
  const struct timespec times[2] = {{0, UTIME_OMIT}, {from.modified, 0}};
  if (utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) return std::unexpected(last_error());
  return {};
}

namespace {

// The process's umask, read without changing it (umask(2) sets it to read it, which another
// thread creating a file meanwhile would meet); 022 where the kernel does not report it.
mode_t process_umask() {
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (!line.starts_with("Umask:")) continue;
      unsigned value = 0;
      const std::string_view digits =
          std::string_view(line).substr(line.find_first_not_of(" \t", 6));
      if (std::from_chars(digits.data(), digits.data() + digits.size(), value, 8).ec ==
          std::errc()) {
        return static_cast<mode_t>(value & 0777);
      }
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

}  // namespace

Status give_new_file_attributes(const fs::path& file, std::optional<int64_t> modified) {
  if (chmod(file.c_str(), 0666 & ~process_umask()) != 0) return std::unexpected(last_error());
  if (!modified) return {};
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modified), 0}};
  if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) return std::unexpected(last_error());
  return {};
}

Result<uint64_t> copy_file_safely(const fs::path& from, const fs::path& to, Existing existing) {
  ASSIGN_OR_RETURN(auto source, open_source(from));
  auto& [in, source_stat] = source;
  ASSIGN_OR_RETURN(auto staging, StagingFolder::beside(to));
  const fs::path temporary = staging.path() / "copy";
  UniqueFd out(open(temporary.c_str(), kNewFileFlags, 0600));
  if (!out.valid()) return std::unexpected(last_error());
  auto copied = fill_copy(in.get(), source_stat, out.get());
  if (!copied) return copied;
  struct stat target;
  if (existing == Existing::kRefuse && lstat(to.c_str(), &target) == 0) {
    return std::unexpected(error_of(EEXIST));
  }
  // Under the target's name there is only ever complete content on disk: what it replaces, or
  // the source a move removes next, goes only once the copy is durable.
  if (fsync(out.get()) != 0) return std::unexpected(last_error());
  if (close(out.release()) != 0) return std::unexpected(last_error());
  RETURN_IF_ERROR(existing == Existing::kReplace ? rename_entry(temporary, to)
                                                 : rename_no_replace(temporary, to));
  return copied;
}

Result<uint64_t> copy_file_into_new_folder(const fs::path& from, const fs::path& to) {
  ASSIGN_OR_RETURN(auto source, open_source(from));
  auto& [in, source_stat] = source;
  UniqueFd out(open(to.c_str(), kNewFileFlags, 0600));
  if (!out.valid()) return std::unexpected(last_error());
  auto copied = fill_copy(in.get(), source_stat, out.get());
  if (copied && close(out.release()) != 0) copied = std::unexpected(last_error());
  if (!copied) unlink(to.c_str());
  return copied;
}

namespace {

// Writes the owner marker into a new staging folder. Where the volume allows, the marker is
// written unnamed and linked in only once complete, so a process killed at any moment leaves
// the folder empty or with a whole marker; elsewhere it is written in place.
bool write_staging_marker(const fs::path& folder, const std::string& owner) {
  auto fill = [&](int fd) {
    return write(fd, owner.data(), owner.size()) == static_cast<ssize_t>(owner.size());
  };
  UniqueFd unnamed(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (unnamed.valid()) {
    const std::string link = "/proc/self/fd/" + std::to_string(unnamed.get());
    return fill(unnamed.get()) &&
           linkat(AT_FDCWD, link.c_str(), AT_FDCWD, (folder / kStagingMarker).c_str(),
                  AT_SYMLINK_FOLLOW) == 0 &&
           close(unnamed.release()) == 0;
  }
  UniqueFd marker(open((folder / kStagingMarker).c_str(), kNewFileFlags, 0600));
  return marker.valid() && fill(marker.get()) && close(marker.release()) == 0;
}

// A name make_staging_folder gives.
bool staging_name(std::string_view name) {
  return name.starts_with(kStagingPrefix) && name.size() == kStagingPrefix.size() + 6;
}

}  // namespace

Result<fs::path> make_staging_folder(const fs::path& target) {
  std::string pattern = (parent_folder(target) / ".kendrivel-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_error());
  const fs::path folder(pattern);
  const std::string owner = process_identity(std::to_string(getpid()));
  if (owner.empty() || !write_staging_marker(folder, owner)) {
    const Error error = owner.empty() ? error_of(ESRCH) : last_error();
    (void)remove_tree(folder);
    return std::unexpected(error);
  }
  return folder;
}

void remove_abandoned_staging(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    const std::string name = entry.filename();
    if (!staging_name(name)) continue;
    struct stat st;
    if (lstat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
      continue;
    }
    const fs::path marker = entry / kStagingMarker;
    if (lstat(marker.c_str(), &st) != 0) {
      // Made, and its maker stopped before the marker was in: rmdir takes only an empty folder.
      if (errno == ENOENT) (void)rmdir(entry.c_str());
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    std::ifstream in(marker);
    std::string boot, pid, start;
    if (!(in >> boot >> pid >> start) || pid.empty() ||
        pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    if (process_identity(pid) == boot + " " + pid + " " + start) continue;  // still at work
    (void)remove_tree(entry);
  }
}

void remove_files_of_ended_processes(const fs::path& folder,
                                     std::span<const std::string_view> prefixes) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    const std::string name = entry.filename();
    std::string_view rest;
    for (std::string_view prefix : prefixes) {
      if (name.size() > prefix.size() && name.starts_with(prefix) && name[prefix.size()] == '-') {
        rest = std::string_view(name).substr(prefix.size() + 1);
        break;
      }
    }
    const size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || rest[digits] != '-') continue;
    struct stat st;
    if (lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      continue;
    }
    // A process id taken again by another process keeps the file: only an ended one frees it.
    if (!process_identity(std::string(rest.substr(0, digits))).empty()) continue;
    (void)unlink(entry.c_str());
  }
}

Status remove_tree(const fs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(st.st_mode)) return remove_file(path);
  UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return std::unexpected(last_error());
  if (auto emptied = remove_folder_contents(folder.get()); !emptied) return emptied;
  if (rmdir(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

Status remove_file(const fs::path& path) {
  if (unlink(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

Status flush_volume(const fs::path& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_error());
  if (syncfs(fd.get()) != 0) return std::unexpected(last_error());
  return {};
}

Status flush_file(const fs::path& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_error());
  if (fsync(fd.get()) != 0) return std::unexpected(last_error());
  return {};
}

bool folder_writable(const fs::path& path) { return access(path.c_str(), W_OK) == 0; }

std::optional<fs::path> canonical_path(const fs::path& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  fs::path result(resolved);
  free(resolved);
  return result;
}

}  // namespace kendrivel::platform
