// Test helpers for mounts of their own, unmounted at the end of their scope: a small tmpfs for a
// disk that fills up, and a bind mount for a second path to a folder. Tests run as root; where
// mounting is refused, mounted() is false and the test skips.
#pragma once

#include <filesystem>

namespace kendrivel::testing {

class Mount {
 public:
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount();

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }

 protected:
  explicit Mount(std::filesystem::path where);
  std::filesystem::path path_;
  bool mounted_ = false;
};

class SmallVolume : public Mount {
 public:
  explicit SmallVolume(const std::filesystem::path& where, const char* size = "size=64k");
};

class BindMount : public Mount {
 public:
  // `folder` is shown again at `where`.
  BindMount(const std::filesystem::path& folder, const std::filesystem::path& where);
};

}  // namespace kendrivel::testing
