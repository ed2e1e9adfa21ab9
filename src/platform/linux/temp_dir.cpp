/*
 * Chooses the per-user temporary folder, under the runtime directory or else the cache, and
 * creates it closed to other users.
 */
#include "platform/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/app_dirs.h"
#include "util/env.h"

namespace kendrivel::platform {

Result<std::filesystem::path> private_temp_dir_path() {
  if (auto runtime = env_value("XDG_RUNTIME_DIR");
      runtime && std::filesystem::path(*runtime).is_absolute()) {
    return std::filesystem::path(*runtime) / kAppIdentifier / "tmp";
  }
  auto cache = app_cache_dir();
  if (!cache) return std::unexpected(cache.error().context("Failed to find the temporary folder"));
  return *cache / "tmp";
}

Result<std::filesystem::path> private_temp_dir() {
  auto dir = private_temp_dir_path();
  if (!dir) return dir;
  std::error_code ec;
  std::filesystem::create_directories(dir->parent_path(), ec);
  if (ec) return fail("Failed to create {}: {}", dir->parent_path().string(), ec.message());
  // The last level is made by mkdir so that it starts out as 0700. An existing entry is accepted
  // here and examined below.
  if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("Failed to create {}: {}", dir->string(), std::strerror(errno));
  }
  struct stat st {};
  // lstat doesn't follow links, so a symbolic link under this name fails the folder check.
  if (::lstat(dir->c_str(), &st) != 0) {
    return fail("Failed to inspect {}: {}", dir->string(), std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode))
    return fail("Refusing temporary folder {}: not a folder", dir->string());
  if (st.st_uid != ::geteuid()) {
    return fail("Refusing temporary folder {}: it belongs to another user", dir->string());
  }
  // For example, 0755 & 0077 is 0055, so the mode is reset to 0700; 0700 gives 0 and skips chmod.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir->c_str(), 0700) != 0) {
    return fail("Failed to make {} private: {}", dir->string(), std::strerror(errno));
  }
  return dir;
}

}  // namespace kendrivel::platform
