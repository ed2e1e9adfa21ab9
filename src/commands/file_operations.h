// The commands of the file-operation area that are no file operation: the rename dialog's
// stored batch-rename presets (one settings row, neither parsed nor checked) and its lookup of
// catalogued file ids by path, the placeholder of the conflict dialogue, and the cancel of a
// running file operation. The file operations themselves are in operations/.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "models/replies.h"
#include "operations/lock.h"
#include "persistence/files.h"
#include "persistence/store.h"
#include "util/event_sink.h"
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

// Conflicts are answered by calling the command again: it only logs its call.
models::OperationResult resolve_conflicts(const std::string& operation_id, size_t resolutions);
// True when an operation of the id ran or waited and was told to stop; null when none did.
Json cancel_operation(const std::string& operation_id, const operations::LockManager& lock);

}  // namespace kendrivel::commands
