// The user's well-known folders (desktop, documents, downloads) as the desktop names them, and
// the application's resource folder, for the page's path service.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace kendrivel::platform {

enum class UserFolder { kDesktop, kDocuments, kDownloads };

// The folder from the XDG user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs); without an entry
// (or with one that names the home folder itself, which disables it) the usual English folder
// under $HOME when it exists. Not found otherwise.
Result<std::filesystem::path> user_folder(UserFolder folder);

// The folder that holds the executable: the application's resources lie beside it.
Result<std::filesystem::path> resource_folder();

}  // namespace kendrivel::platform
