// Entering an archive's members into the catalogue the first time the archive is opened: the
// archive listed, then its members written as `files` rows.
#pragma once

#include <cstdint>
#include <filesystem>

#include "indexer/archive.h"
#include "persistence/store.h"

namespace kendrivel::indexer {

// Lists the archive and inserts its members on the writer connection; answers the rows
// inserted. A member the database refuses (a duplicate path) is skipped and logged. An archive
// that cannot be listed fails with its kind, so a password-protected or damaged archive never
// passes for an empty one; a failure of the database fails as an I/O error with its text.
Result<uint64_t> insert_archive_members(persistence::Connection& writer, int64_t source_id,
                                        int64_t archive_id,
                                        const std::filesystem::path& archive_path);

// The same through the catalogue handle. The archive is listed before the writer lock is
// taken; an archive error becomes a carried failure with its user text.
Result<uint64_t> insert_archive_members_locked(const persistence::Database& db, int64_t source_id,
                                               int64_t archive_id,
                                               const std::filesystem::path& archive_path);

}  // namespace kendrivel::indexer
