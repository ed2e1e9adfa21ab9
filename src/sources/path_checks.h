// Whether a folder may become a local source: it exists, is a readable folder, is not already a
// source (by its text or by the folder it resolves to), is not the system root unless the user
// allowed that, and neither lies inside nor contains another local source.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/replies.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::sources {

// The outcome of checking or adding a folder, the commands' reply record.
using SourceCheckResult = models::SourceCheckResult;

// The setting "allow_system_drive_sources": true only for the stored text "true". A failed read
// counts as false.
bool read_allow_system_drive_sources(const persistence::Database& db);

// Runs the checks in order; the first that fails decides. Store failures are the error.
Result<SourceCheckResult> validate_source_path(const persistence::Database& db,
                                               std::string_view path, bool allow_system_root);

// validate_source_path with the setting read from the catalogue. Never writes.
Result<SourceCheckResult> check_source_path(const persistence::Database& db, std::string_view path);

// Whether the path is the system root, whatever the setting says.
bool is_system_drive_root(std::string_view path);

}  // namespace kendrivel::sources
