// The `files` rows of an archive's members, entered the first time the archive is opened: one
// row per listed member, pointing at the archive's own row, written a batch to a transaction
// with the source's file count.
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

// Inserts one batch of members in one transaction on the writer connection, each at
// "<archive path>:<member path>", and adds them to the source's file count; answers the rows
// inserted. A refused row leaves nothing behind and the batch goes on; any other failure rolls
// the batch back.
Result<uint64_t> insert_archive_member_batch(Connection& writer, int64_t source_id,
                                             int64_t archive_id, std::string_view archive_path,
                                             std::span<const indexer::ArchiveEntry> entries,
                                             const RefusedMember& refused);

// Names every member of the archive after `archive_path`, the archive's own row path: earlier
// versions named the members of a cloud or network archive after the local copy they were read
// from. Answers the rows renamed.
Result<int64_t> name_members_after_archive(const Database& db, int64_t archive_id,
                                           std::string_view archive_path);

// Removes every member row of the archive and takes them off the source's file count, in one
// transaction.
Status delete_archive_member_rows(Connection& writer, int64_t source_id, int64_t archive_id);

}  // namespace kendrivel::persistence
