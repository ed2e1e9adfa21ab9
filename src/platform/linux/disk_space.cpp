#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace kendrivel::platform {

Result<uint64_t> available_disk_space(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) {
    return fail("Failed to read free space of {}: {}", folder.string(), std::strerror(errno));
  }
  // f_bavail excludes the blocks reserved for root, like the per-user figure on other systems.
  const uint64_t blocks = info.f_bavail;
  const uint64_t block_size = info.f_frsize;
  if (block_size != 0 && blocks > std::numeric_limits<uint64_t>::max() / block_size) {
    return std::numeric_limits<uint64_t>::max();
  }
  return blocks * block_size;
}

}  // namespace kendrivel::platform
