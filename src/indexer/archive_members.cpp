#include "indexer/archive_members.h"

#include <algorithm>
#include <span>

#include "util/log.h"
#include "util/utf8.h"

namespace kendrivel::indexer {
namespace {

using persistence::Connection;

constexpr uint64_t kNamedFailures = 10;

ArchiveError database_failure(const Error& error) { return ArchiveError::io(error.message()); }

ArchiveResult<uint64_t> insert_member_rows(Connection& writer, int64_t source_id,
                                           int64_t archive_id,
                                           const std::filesystem::path& archive_path,
                                           const std::vector<ArchiveEntry>& entries) {
  const std::string archive_text = lossy_utf8(archive_path.native());
  auto insert = writer.prepare(
      "INSERT INTO files (source_id, name, extension, path, size, modified_at, archive_id, "
      "archive_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert) return std::unexpected(database_failure(insert.error()));

  uint64_t inserted = 0;
  uint64_t failed = 0;
  for (size_t start = 0; start < entries.size(); start += kArchiveMemberBatch) {
    std::span<const ArchiveEntry> batch(entries.data() + start,
                                        std::min(kArchiveMemberBatch, entries.size() - start));
    auto transaction = persistence::Transaction::begin(writer);
    if (!transaction) return std::unexpected(database_failure(transaction.error()));
    int64_t batch_inserted = 0;
    for (const ArchiveEntry& entry : batch) {
      std::string member_path = archive_text + ":" + entry.path;
      auto row = insert->bind_all(source_id, entry.name, entry.extension, member_path, entry.size,
                                  entry.modified_at, archive_id, entry.path);
      if (row) row = insert->run();
      if (row) {
        ++batch_inserted;
        continue;
      }
      // A refused row leaves nothing behind; the batch goes on.
      if (++failed <= kNamedFailures) {
        spdlog::warn("insert_archive_members: Failed to index archive entry {}: {}", entry.path,
                     row.error().message());
      }
    }
    if (batch_inserted > 0) {
      auto counted = writer.execute("UPDATE sources SET file_count = file_count + ?1 WHERE id = ?2",
                                    batch_inserted, source_id);
      if (!counted) return std::unexpected(database_failure(counted.error()));
    }
    if (auto committed = transaction->commit(); !committed) {
      return std::unexpected(database_failure(committed.error()));
    }
    inserted += static_cast<uint64_t>(batch_inserted);
  }
  if (failed > kNamedFailures) {
    spdlog::warn(
        "insert_archive_members: {} entries of {} could not be indexed ({} named above, the rest "
        "suppressed)",
        failed, archive_text, kNamedFailures);
  }
  return inserted;
}

}  // namespace

ArchiveResult<uint64_t> insert_archive_members(Connection& writer, int64_t source_id,
                                               int64_t archive_id,
                                               const std::filesystem::path& archive_path) {
  auto entries = read_archive_entries(archive_path);
  if (!entries) return std::unexpected(entries.error());
  return insert_member_rows(writer, source_id, archive_id, archive_path, *entries);
}

Result<uint64_t> insert_archive_members_locked(const persistence::Database& db, int64_t source_id,
                                               int64_t archive_id,
                                               const std::filesystem::path& archive_path) {
  auto entries = read_archive_entries(archive_path);
  if (!entries) return std::unexpected(Error(archive_error_message(entries.error())));
  return db.with_writer([&](Connection& writer) -> Result<uint64_t> {
    auto inserted = insert_member_rows(writer, source_id, archive_id, archive_path, *entries);
    if (!inserted) return std::unexpected(Error(archive_error_message(inserted.error())));
    return *inserted;
  });
}

}  // namespace kendrivel::indexer
