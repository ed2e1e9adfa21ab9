// The temporary folder of Kendrivel: a private per-user folder in place of the shared system
// temp folder. It is "com.kendrivel" in $XDG_RUNTIME_DIR, or "tmp" in the cache folder when
// there is no runtime folder; mode 0700, owned by this user, never a link.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace kendrivel::platform {

// Creates the folder when missing and checks it: a link or a folder of another user is
// refused; a folder of ours that others may enter is closed to them.
Result<std::filesystem::path> private_temp_dir();

}  // namespace kendrivel::platform
