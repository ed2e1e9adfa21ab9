// The desktop trash (the freedesktop.org Trash specification): an entry goes into the trash of
// its own volume, never copied across volumes: the home trash ($XDG_DATA_HOME/Trash) when it
// shares the volume, else $topdir/.Trash/$uid or $topdir/.Trash-$uid. Each trashed entry gets an
// info file (Path, DeletionDate), so file managers and trash tools can list and restore it.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace kendrivel::platform {

// Moves the file, folder or link (a link itself, not its target) into the trash.
Status move_to_system_trash(const std::filesystem::path& path);

// The trash folder (holding files/ and info/) that an entry at the path would go to; creates
// it when missing.
Result<std::filesystem::path> trash_folder_for(const std::filesystem::path& path);

}  // namespace kendrivel::platform
