// Test helper: a small FAT volume (mkfs.vfat on an image file) mounted with fusefat, for a file
// system that ignores letter case. Unmounted by its helper's end.
#pragma once

#include <filesystem>

namespace kendrivel::testing {

class VfatVolume {
 public:
  explicit VfatVolume(const std::filesystem::path& work_folder);
  ~VfatVolume();
  VfatVolume(const VfatVolume&) = delete;
  VfatVolume& operator=(const VfatVolume&) = delete;

  // False when the tools or FUSE are missing here.
  bool mounted() const { return mounted_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  bool mounted_ = false;
};

}  // namespace kendrivel::testing
