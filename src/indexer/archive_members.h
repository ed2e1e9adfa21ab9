// Entering an archive's members into the catalogue the first time the archive is opened: the
// archive listed, then its members written as `files` rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "indexer/archive.h"
#include "persistence/store.h"

namespace kendrivel::indexer {

// Lists the archive and inserts its members on the writer connection as they are read, a
// batch to a transaction, in memory bounded by the batch whatever the archive's size; answers
// the rows inserted. A member the database refuses (a duplicate path) is skipped and logged. An
// archive that cannot be listed fails with its kind and leaves no member rows, so a
// password-protected or damaged archive never passes for an empty or a smaller one; a failure of
// the database fails as an I/O error with its text, and the batches before it stay. The rows
// name the archive by `catalogue_path`, its own row's path, which is `archive_path` unless the
// archive was read from a local copy of a remote file.
Result<uint64_t> insert_archive_members(
    persistence::Connection& writer, int64_t source_id, int64_t archive_id,
    const std::filesystem::path& archive_path,
    const std::optional<std::string>& catalogue_path = std::nullopt);

// The same through the catalogue handle, with the writer lock taken for each batch only, so the
// catalogue's other writers go on while a large archive is read. An archive error becomes a
// carried failure with its user text.
Result<uint64_t> insert_archive_members_locked(
    const persistence::Database& db, int64_t source_id, int64_t archive_id,
    const std::filesystem::path& archive_path,
    const std::optional<std::string>& catalogue_path = std::nullopt);

}  // namespace kendrivel::indexer
