// The size check that every office preview passes before it opens a file: a file over the
// caller's limit is refused with a readable message, and nothing of it is read.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/result.h"

namespace kendrivel::preview {

inline constexpr uint64_t kOfficePreviewLimit = 52'428'800;    // 50 MiB
inline constexpr uint64_t kFullSpreadsheetLimit = 10'485'760;  // 10 MiB

// The file's size in bytes (links followed) when it is at most `limit`; otherwise "{label} is
// too large to preview ({size} MB, limit {limit} MB)". A missing file gives "File not found",
// any other failure "Cannot read file: {e}".
Result<uint64_t> guard_preview_size(std::string_view path, uint64_t limit, std::string_view label);

}  // namespace kendrivel::preview
