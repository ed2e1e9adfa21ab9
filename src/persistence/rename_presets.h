// The batch-rename presets: one settings row whose text the interface owns; it is neither parsed
// nor checked here.
#pragma once

#include <string>
#include <string_view>

#include "persistence/store.h"

namespace kendrivel::persistence {

// The stored text; "[]" when no row is stored, its value is not text or the read fails. Fails
// only when no read connection can be had.
Result<std::string> read_rename_presets(const Database& db);

// Stores the text exactly as given.
Status write_rename_presets(const Database& db, std::string_view presets);

}  // namespace kendrivel::persistence
