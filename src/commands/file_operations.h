// Helpers of the rename dialog's commands: the stored batch-rename presets (one settings row,
// neither parsed nor checked) and the lookup of catalogued file ids by path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "persistence/files.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::commands {

// The stored presets text, or "[]" when none is stored or it cannot be read; fails only when no
// read connection can be had.
Result<std::string> load_rename_presets(const persistence::Database& db);

// Stores the text exactly as given.
Status store_rename_presets(std::string_view presets, const persistence::Database& db);

// (id, source id, path) of every catalogued file, of any source, whose path is one of the paths.
// An empty list answers an empty list without touching the catalogue.
Result<std::vector<persistence::FileIdPath>> lookup_file_ids_by_paths(
    const std::vector<std::string>& paths, const persistence::Database& db);

}  // namespace kendrivel::commands
