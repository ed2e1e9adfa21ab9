/*
 * The constructors create the mount point and try to mount on it, and the destructor undoes only a
 * mount that succeeded.
 */
#include "support/mounts.h"

#include <sys/mount.h>

namespace kendrivel::testing {

namespace fs = std::filesystem;

Mount::Mount(fs::path where) : path_(std::move(where)) { fs::create_directories(path_); }

Mount::~Mount() {
  // MNT_DETACH takes the mount out of the tree even while something still holds files open in it.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

SmallVolume::SmallVolume(const fs::path& where, const char* size) : Mount(where) {
  mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, size) == 0;
}

BindMount::BindMount(const fs::path& folder, const fs::path& where) : Mount(where) {
  mounted_ = mount(folder.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace kendrivel::testing
