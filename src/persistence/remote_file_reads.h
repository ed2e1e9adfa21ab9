// Reads of the rows of remote files by their remote ids: which files of a page of a listing the
// catalogue already holds exactly as listed (a network source's listing reports every file it
// walks, changed or not, and a sync's counts speak only of what changed), and the stamp of a
// file's current content, which keys its preview copy.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "persistence/remote_delta.h"
#include "persistence/store.h"

namespace kendrivel::persistence {

// The page's files (neither deleted nor folders, nor excluded by `ignore`) whose row under the
// same remote id has the listed path, name, size and time already: `apply_cloud_delta_batch`
// rewrites them and counts them as updated, though the file did not change. Asked before the
// page is applied.
Result<int64_t> count_unchanged_remote_files(const Database& db, int64_t source_id,
                                             std::span<const RemoteChange> items,
                                             const IgnoreGlobs* ignore);

// The size and time the catalogue holds for a source's file, or nothing without such a row.
struct RemoteFileStamp {
  int64_t size = 0;
  int64_t modified_at = 0;
};
Result<std::optional<RemoteFileStamp>> remote_file_stamp(const Database& db, int64_t source_id,
                                                         std::string_view remote_id);

}  // namespace kendrivel::persistence
