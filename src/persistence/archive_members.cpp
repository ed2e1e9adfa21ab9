#include "persistence/archive_members.h"

#include <algorithm>
#include <string>

#include "util/expected_macros.h"

namespace kendrivel::persistence {

Result<uint64_t> insert_archive_member_rows(Connection& writer, int64_t source_id,
                                              int64_t archive_id, std::string_view archive_path,
                                              std::span<const indexer::ArchiveEntry> entries,
                                              const RefusedMember& refused) {
  ASSIGN_OR_RETURN(
      auto insert,
      writer.prepare(
          "INSERT INTO files (source_id, name, extension, path, size, modified_at, archive_id, "
          "archive_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));

  uint64_t inserted = 0;
  for (size_t start = 0; start < entries.size(); start += kArchiveMemberBatch) {
    auto batch = entries.subspan(start, std::min(kArchiveMemberBatch, entries.size() - start));
    ASSIGN_OR_RETURN(auto transaction, Transaction::begin(writer));
    int64_t batch_inserted = 0;
    for (const indexer::ArchiveEntry& entry : batch) {
      std::string member_path = std::string(archive_path) + ":" + entry.path;
      auto row = insert.bind_all(source_id, entry.name, entry.extension, member_path, entry.size,
                                 entry.modified_at, archive_id, entry.path);
      if (row) row = insert.run();
      if (row) {
        ++batch_inserted;
      } else {
        refused(entry, row.error());
      }
    }
    if (batch_inserted > 0) {
      RETURN_IF_ERROR(
          writer.execute("UPDATE sources SET file_count = file_count + ?1 WHERE id = ?2",
                         batch_inserted, source_id));
    }
    RETURN_IF_ERROR(transaction.commit());
    inserted += static_cast<uint64_t>(batch_inserted);
  }
  return inserted;
}

}  // namespace kendrivel::persistence
