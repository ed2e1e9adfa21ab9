// Where Kendrivel keeps its files: the data folder (catalogue, endpoint file), the state folder
// (log) and the cache folder (thumbnails, previews). Each is "com.kendrivel" under the user's
// base folder of that kind.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace kendrivel::platform {

inline constexpr const char* kAppIdentifier = "com.kendrivel";

Result<std::filesystem::path> app_data_dir();
Result<std::filesystem::path> app_state_dir();
Result<std::filesystem::path> app_cache_dir();
// The user's configuration folder itself ($XDG_CONFIG_HOME, else ~/.config), where the desktop's
// own files live (user-dirs.dirs, autostart/).
Result<std::filesystem::path> user_config_dir();

}  // namespace kendrivel::platform
