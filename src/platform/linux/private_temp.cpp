#include "platform/private_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/app_dirs.h"
#include "util/env.h"
#include "util/unique_fd.h"

namespace kendrivel::platform {
namespace {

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

}  // namespace kendrivel::platform
