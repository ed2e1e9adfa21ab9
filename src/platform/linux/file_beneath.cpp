#include "platform/file_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "platform/system_error.h"

namespace kendrivel::platform {
namespace {

// O_NONBLOCK: a FIFO put in the file's place must not hold the open until a writer comes.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;

int open_without_links(int root_fd, const char* relative) {
  open_how how{};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const int fd = static_cast<int>(::syscall(SYS_openat2, root_fd, relative, &how, sizeof how));
  // Kernels before 5.6 lack the call; seccomp filters written before it refuse it with EPERM.
  // O_NOFOLLOW still keeps the last name from being followed, and the caller checks where the
  // descriptor leads.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) return ::openat(root_fd, relative, kOpenFlags);
  return fd;
}

Error open_error(int error_number, const std::filesystem::path& path) {
  switch (error_number) {
    case ELOOP:  // a link where none may be followed
    case EXDEV:  // a way out of the folder
    case ENOTDIR:
      return Error(ErrorCode::kFailedPrecondition,
                   fmt::format("{}: not a plain file below the folder", path.string()));
    default:
      return system_error(error_number).context(path.string());
  }
}

}  // namespace

Result<OpenedFile> open_file_beneath(const std::filesystem::path& root,
                                     const std::filesystem::path& relative) {
  UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return std::unexpected(open_error(errno, root));
  const std::filesystem::path path = root / relative;
  UniqueFd fd(open_without_links(root_fd.get(), relative.c_str()));
  if (!fd.valid()) return std::unexpected(open_error(errno, path));

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(open_error(errno, path));
  if (!S_ISREG(info.st_mode)) {
    return fail(ErrorCode::kFailedPrecondition, "{}: not a regular file", path.string());
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return std::unexpected(open_error(errno, path));
  }

  std::string real(4096, '\0');
  const std::string link = fmt::format("/proc/self/fd/{}", fd.get());
  const ssize_t length = ::readlink(link.c_str(), real.data(), real.size());
  if (length < 0) {
    return std::unexpected(system_error(errno).context("Failed to name " + path.string()));
  }
  if (static_cast<size_t>(length) == real.size()) {
    return fail("Failed to name {}: the path is too long", path.string());
  }
  real.resize(static_cast<size_t>(length));
  return OpenedFile{std::move(fd), std::filesystem::path(std::move(real)),
                    static_cast<uint64_t>(info.st_size)};
}

}  // namespace kendrivel::platform
