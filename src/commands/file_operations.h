// Helpers of the rename dialog's commands: the stored batch-rename presets (one settings row,
// neither parsed nor checked) and the lookup of catalogued file ids by path.
#pragma once

#include <string>
#include <string_view>

#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::commands {

// The stored presets text, or "[]" when none is stored or it cannot be read; fails only when no
// read connection can be had.
Result<std::string> load_rename_presets(const persistence::Database& db);

// Stores the text exactly as given.
Status store_rename_presets(std::string_view presets, const persistence::Database& db);

}  // namespace kendrivel::commands
