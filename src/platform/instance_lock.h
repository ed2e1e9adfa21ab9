// One running Kendrivel per data folder: an exclusive advisory lock on "kendrivel.lock" in it,
// held for the life of the process and released by the system when the process ends.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace kendrivel::platform {

class InstanceLock {
 public:
  // Fails with kAlreadyExists and a message naming the folder when another process holds it.
  static Result<InstanceLock> acquire(const std::filesystem::path& data_dir);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kendrivel::platform
