// The running executable, and starting the application again in place of the running process
// after an update: the same process id, arguments and environment, the executable at the given
// path.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace kendrivel::platform {

// The executable of this process (/proc/self/exe).
Result<std::filesystem::path> running_executable();

// execv(2) with this process's own arguments (from /proc/self/cmdline); returns only on failure.
Status replace_process(const std::filesystem::path& executable);

}  // namespace kendrivel::platform
