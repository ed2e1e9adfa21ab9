/*
 * Makes pipe and socket entries, recognizes them by their mode bits, and frees a reader stuck on a
 * pipe. The makers use gtest's fatal assertions, which return from the maker only, so the calling
 * test runs on after a failure unless it checks for one.
 */
#include "support/special_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace kendrivel::testing {

void make_fifo(const std::filesystem::path& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path << ": " << std::strerror(errno);
}

void make_unix_socket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, to leave room for the terminating NUL that the copy below includes.
  ASSERT_LT(path.native().size(), sizeof(address.sun_path)) << path;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // Saved at once, because close() may overwrite errno.
  const int error = errno;
  ::close(fd);
  ASSERT_EQ(bound, 0) << path << ": " << std::strerror(error);
}

namespace {
bool has_type(const std::filesystem::path& path, mode_t type) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type;
}
}  // namespace

bool is_fifo(const std::filesystem::path& path) { return has_type(path, S_IFIFO); }
bool is_socket(const std::filesystem::path& path) { return has_type(path, S_IFSOCK); }

void release_fifo(const std::filesystem::path& path) {
  // O_NONBLOCK makes the open fail at once when no reader has the pipe open, where it would
  // otherwise wait for one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

}  // namespace kendrivel::testing
