// The `files` rows of an archive's members, entered the first time the archive is opened: one
// row per listed member, pointing at the archive's own row, written 1000 to a transaction with
// the source's file count.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "models/archive_entry.h"
#include "persistence/store.h"

namespace kendrivel::persistence {

inline constexpr size_t kArchiveMemberBatch = 1000;

// Called for each member row the database refuses (a duplicate path).
using RefusedMember = std::function<void(const indexer::ArchiveEntry&, const Error&)>;

// Inserts the members on the writer connection, each at "<archive path>:<member path>"; answers
// the rows inserted. A refused row leaves nothing behind and the batch goes on; any other failure
// ends the insert, and batches committed before it stay.
Result<uint64_t> insert_archive_member_rows(Connection& writer, int64_t source_id,
                                              int64_t archive_id, std::string_view archive_path,
                                              std::span<const indexer::ArchiveEntry> entries,
                                              const RefusedMember& refused);

}  // namespace kendrivel::persistence
