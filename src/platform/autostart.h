// Start at login on a freedesktop desktop: an XDG autostart entry,
// "$XDG_CONFIG_HOME/autostart/com.kendrivel.desktop", that starts the executable when the user's
// session begins. The entry is the application's own desktop entry with its Exec line filled in.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace kendrivel::platform {

// The application's desktop entry, starting `executable` (absolute).
std::string desktop_entry(const std::filesystem::path& executable);

// Whether the entry is there and not hidden (Hidden=true, the way a user turns an entry off).
Result<bool> autostart_enabled();
// Writes the entry, replacing one that is there, in one step (a temporary file renamed).
Status enable_autostart(const std::filesystem::path& executable);
// Removes the entry; nothing to do when there is none.
Status disable_autostart();

}  // namespace kendrivel::platform
