/*
 * Keeps two processes from using the same data folder by holding an exclusive flock on a file
 * inside it for as long as the InstanceLock object owns the descriptor.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kendrivel::platform {

Result<InstanceLock> InstanceLock::acquire(const std::filesystem::path& data_dir) {
  const auto file = data_dir / "kendrivel.lock";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("Failed to open {}: {}", file.string(), std::strerror(errno));
  // The kernel drops the lock when the descriptor closes, even after a crash, so a file left
  // behind doesn't block the next start.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return fail(ErrorCode::kAlreadyExists, "Kendrivel is already running with the data folder {}",
                  data_dir.string());
    }
    return fail("Failed to lock {}: {}", file.string(), std::strerror(error));
  }
  return InstanceLock(fd);
}

// The source keeps -1, so its destructor doesn't close the descriptor.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kendrivel::platform
