#include "platform/private_temp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <spdlog/spdlog.h>

#include "platform/app_dirs.h"
#include "platform/file_system.h"
#include "util/env.h"
#include "util/unique_fd.h"

namespace kendrivel::platform {
namespace {

// The file whose locks are the claims of the running processes: beside the folder, so that the
// folder holds only what the processes put there.
std::filesystem::path claim_file_of(const std::filesystem::path& folder) {
  return folder.string() + ".in-use";
}

// Set once the process has emptied the folder on its way out.
std::atomic<bool> g_closed{false};

struct Claim {
  std::mutex mutex;  // guards fd and folder
  UniqueFd fd;
  std::filesystem::path folder;
};
Claim& claim() {
  static Claim held;
  return held;
}

// Everything in the folder; links are removed, never followed.
void empty_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (auto removed = remove_tree(it->path()); !removed) {
      spdlog::warn("temporary folder: {} not removed: {}", it->path().string(),
                   removed.error().message());
    }
  }
}

// Takes the lock exclusively when no other process holds it: answers whether it did.
bool lock_alone(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

Result<std::filesystem::path> temp_base() {
  if (auto runtime = env_value("XDG_RUNTIME_DIR")) {
    std::filesystem::path dir(*runtime);
    std::error_code ec;
    if (dir.is_absolute() && std::filesystem::is_directory(dir, ec)) return dir / kAppIdentifier;
  }
  auto cache = app_cache_dir();
  if (!cache) return cache;
  return *cache / "tmp";
}

}  // namespace

Result<std::filesystem::path> private_temp_dir() {
  if (g_closed.load()) {
    return fail(ErrorCode::kCancelled, "The temporary folder is closed: Kendrivel is ending");
  }
  auto dir = temp_base();
  if (!dir) return dir;
  std::error_code ec;
  std::filesystem::create_directories(dir->parent_path(), ec);
  if (ec) return fail("Failed to create {}: {}", dir->parent_path().string(), ec.message());
  if (mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("Failed to create {}: {}", dir->string(), std::strerror(errno));
  }
  UniqueFd fd(open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    return fail("Temporary folder {} is not a private folder: {}", dir->string(),
                std::strerror(errno));
  }
  struct stat metadata;
  if (fstat(fd.get(), &metadata) != 0) {
    return fail("Failed to check {}: {}", dir->string(), std::strerror(errno));
  }
  if (metadata.st_uid != geteuid()) {
    return fail("Temporary folder {} belongs to another user", dir->string());
  }
  if ((metadata.st_mode & 077) != 0 && fchmod(fd.get(), 0700) != 0) {
    return fail("Failed to close {} to other users: {}", dir->string(), std::strerror(errno));
  }
  return dir;
}

Result<bool> claim_private_temp() {
  Claim& held = claim();
  std::lock_guard lock(held.mutex);
  if (held.fd.valid()) return false;
  auto folder = private_temp_dir();
  if (!folder) return std::unexpected(folder.error());
  const std::filesystem::path file = claim_file_of(*folder);
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return fail("Failed to claim {}: {}", folder->string(), std::strerror(errno));
  }
  const bool alone = lock_alone(fd.get());
  if (alone) empty_folder(*folder);
  // Shared from now on; a process ending meanwhile holds it exclusively only while it empties
  // the folder, which this waits for.
  while (::flock(fd.get(), LOCK_SH) != 0) {
    if (errno != EINTR) {
      return fail("Failed to claim {}: {}", folder->string(), std::strerror(errno));
    }
  }
  held.fd = std::move(fd);
  held.folder = *folder;
  return alone;
}

bool release_private_temp() {
  Claim& held = claim();
  std::lock_guard lock(held.mutex);
  if (!held.fd.valid() || g_closed.load()) return false;
  // The lock is given up only with the process: exclusive now, a starting process waits until
  // the folder is empty.
  if (!lock_alone(held.fd.get())) return false;
  g_closed.store(true);
  empty_folder(held.folder);
  return true;
}

}  // namespace kendrivel::platform
