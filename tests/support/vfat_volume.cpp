/*
 * Mounts a FAT image through external programs and reports the outcome in a flag instead of
 * throwing, so a test can ask mounted() first.
 */
#include "support/vfat_volume.h"

#include <sys/statvfs.h>

#include "support/process.h"

namespace kendrivel::testing {
namespace {

bool run(std::vector<std::string> argv) {
  ChildProcess child(std::move(argv));
  return child.wait(std::chrono::seconds(30)) == 0;
}

}  // namespace

VfatVolume::VfatVolume(const std::filesystem::path& work_folder) : root_(work_folder / "vfat") {
  const auto image = work_folder / "vfat.img";
  std::filesystem::create_directories(root_);
  // Each step needs the one before, and && stops at the first failure: size the image, format it,
  // mount it.
  mounted_ = run({"truncate", "-s", "8M", image.string()}) && run({"mkfs.vfat", image.string()}) &&
             run({"fusefat", "-o", "rw+", image.string(), root_.string()});
  struct statvfs on_root, on_parent;
  // fusefat answers once the mount is in place; the device check proves it.
  mounted_ = mounted_ && statvfs(root_.c_str(), &on_root) == 0 &&
             statvfs(work_folder.c_str(), &on_parent) == 0 && on_root.f_fsid != on_parent.f_fsid;
}

VfatVolume::~VfatVolume() {
  // With -z the mount is detached even while something still uses it.
  if (mounted_) run({"fusermount", "-u", "-z", root_.string()});
}

}  // namespace kendrivel::testing
