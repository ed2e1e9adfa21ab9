// Showing a file or folder in the user's file manager, selected in the folder that holds it:
// the org.freedesktop.FileManager1 ShowItems call on the session bus, or, when no file manager
// answers it, the holding folder opened with the default application for folders.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace kendrivel::platform {

// Returns once the file manager (or the folder's application) has been asked; what it does
// afterwards is not waited for. The failure carries the system's text.
Status show_in_file_manager(const std::filesystem::path& path);

}  // namespace kendrivel::platform
