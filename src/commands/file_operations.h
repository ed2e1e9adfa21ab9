// The commands of the file-operation area that are no file operation: the rename dialog's
// stored batch-rename presets (one settings row, neither parsed nor checked) and its lookup of
// catalogued file ids by path, and the two placeholders of the conflict dialogue. The file
// operations themselves are in operations/.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "models/replies.h"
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

// Conflicts are answered by calling the command again, and running operations cannot be
// cancelled: both only log their call.
models::OperationResult resolve_conflicts(const std::string& operation_id, size_t resolutions);
void cancel_operation(const std::string& operation_id);

}  // namespace kendrivel::commands
