// Free space on the volume that holds a folder, as the calling user may use it (quotas and
// reserved blocks taken off), so that a large rewrite can be refused before it fills the disk.
#pragma once

#include <cstdint>
#include <filesystem>

#include "util/result.h"

namespace kendrivel::platform {

// Bytes available to the calling user on the volume of the folder; the error carries the
// system's message.
Result<uint64_t> available_disk_space(const std::filesystem::path& folder);

}  // namespace kendrivel::platform
