// The system temporary folder of Kendrivel: a private per-user folder (mode 0700, owned by the
// user) under $XDG_RUNTIME_DIR, or under the cache folder when there is none. Nothing of ours
// goes into the shared /tmp under a fixed name.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace kendrivel::platform {

// Creates the folder when missing; refuses one that belongs to another user, is a symbolic
// link or is open to others.
Result<std::filesystem::path> private_temp_dir();

// Where the folder would be, without creating or checking it.
Result<std::filesystem::path> private_temp_dir_path();

}  // namespace kendrivel::platform
