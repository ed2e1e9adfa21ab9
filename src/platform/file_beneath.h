// Opening a file below a folder for reading when the names on the way may be swapped for links
// at any moment: the last name is never followed, and where the kernel has openat2 no link at
// all is followed below the folder and the way cannot leave it. The caller learns where the
// opened file really is, to check it against its own rule.
#pragma once

#include <cstdint>
#include <filesystem>

#include "util/result.h"
#include "util/unique_fd.h"

namespace kendrivel::platform {

struct OpenedFile {
  UniqueFd fd;                      // read-only, at offset 0
  std::filesystem::path real_path;  // the opened file's path as the kernel names it
  uint64_t size = 0;
};

// Opens `relative` (no leading "/") below the folder `root`. Fails with kFailedPrecondition
// when a link, a way out of the folder or anything but a regular file is met, kNotFound when
// nothing is there, and the system's error otherwise.
Result<OpenedFile> open_file_beneath(const std::filesystem::path& root,
                                     const std::filesystem::path& relative);

}  // namespace kendrivel::platform
