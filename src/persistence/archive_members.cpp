#include "persistence/archive_members.h"

#include <algorithm>
#include <string>

namespace kendrivel::persistence {

Result<uint64_t> insert_archive_member_rows(Connection& writer, int64_t source_id,
                                              int64_t archive_id, std::string_view archive_path,
                                              std::span<const indexer::ArchiveEntry> entries,
                                              const RefusedMember& refused) {
  auto insert = writer.prepare(
      "INSERT INTO files (source_id, name, extension, path, size, modified_at, archive_id, "
      "archive_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert) return std::unexpected(insert.error());

  uint64_t inserted = 0;
  for (size_t start = 0; start < entries.size(); start += kArchiveMemberBatch) {
    auto batch = entries.subspan(start, std::min(kArchiveMemberBatch, entries.size() - start));
    auto transaction = Transaction::begin(writer);
    if (!transaction) return std::unexpected(transaction.error());
    int64_t batch_inserted = 0;
    for (const indexer::ArchiveEntry& entry : batch) {
      std::string member_path = std::string(archive_path) + ":" + entry.path;
      auto row = insert->bind_all(source_id, entry.name, entry.extension, member_path, entry.size,
                                  entry.modified_at, archive_id, entry.path);
      if (row) row = insert->run();
      if (row) {
        ++batch_inserted;
      } else {
        refused(entry, row.error());
      }
    }
    if (batch_inserted > 0) {
      auto counted = writer.execute("UPDATE sources SET file_count = file_count + ?1 WHERE id = ?2",
                                    batch_inserted, source_id);
      if (!counted) return std::unexpected(counted.error());
    }
    if (auto committed = transaction->commit(); !committed) {
      return std::unexpected(committed.error());
    }
    inserted += static_cast<uint64_t>(batch_inserted);
  }
  return inserted;
}

}  // namespace kendrivel::persistence
