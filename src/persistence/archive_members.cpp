/*
 * Keeps the rows of an archive's members in step with the file count stored on their source.
 * Insert and delete each change rows and count inside one transaction, so that another connection
 * sees both changes or neither. The rename rewrites paths alone and leaves the count as it is.
 * Insert and delete work on a writer connection the caller already holds, while the rename takes
 * the writer from the database itself.
 */
#include "persistence/archive_members.h"

#include <string>

#include "persistence/counts.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {

Result<uint64_t> insert_archive_member_batch(Connection& writer, int64_t source_id,
                                             int64_t archive_id, std::string_view archive_path,
                                             std::span<const indexer::ArchiveEntry> entries,
                                             const RefusedMember& refused) {
  auto insert = writer.prepare(
      "INSERT INTO files (source_id, name, extension, path, size, modified_at, archive_id, "
      "archive_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert) return std::unexpected(insert.error());
  auto transaction = Transaction::begin(writer);
  if (!transaction) return std::unexpected(transaction.error());
  int64_t inserted = 0;
  std::string member_path;
  for (const indexer::ArchiveEntry& entry : entries) {
    // An archive at "/a/b.zip" with the entry "docs/x.txt" gives "/a/b.zip:docs/x.txt". The
    // entry's own path also goes into archive_path, from which name_members_after_archive can
    // build the name again.
    member_path.assign(archive_path).append(":").append(entry.path);
    auto row = insert->bind_all(source_id, entry.name, entry.extension, member_path, entry.size,
                                entry.modified_at, archive_id, entry.path);
    if (row) row = insert->run();
    if (row) {
      ++inserted;
    } else {
      refused(entry, row.error());
    }
  }
  // The count rises by the rows that went in, not by the size of the batch: 1000 entries with 3
  // refused add 997.
  if (inserted > 0) {
    auto counted = writer.execute("UPDATE sources SET file_count = file_count + ?1 WHERE id = ?2",
                                  inserted, source_id);
    if (!counted) return std::unexpected(counted.error());
  }
  RETURN_IF_ERROR(transaction->commit());
  return static_cast<uint64_t>(inserted);
}

Result<int64_t> name_members_after_archive(const Database& db, int64_t archive_id,
                                           std::string_view archive_path) {
  return db.with_writer([&](Connection& writer) {
    // The last condition passes over rows already named rightly, so a second call with the same
    // path writes nothing and answers 0.
    return writer.execute(
        "UPDATE files SET path = ?2 || ':' || archive_path WHERE archive_id = ?1 AND "
        "archive_path IS NOT NULL AND path <> ?2 || ':' || archive_path",
        archive_id, std::string(archive_path));
  });
}

Status delete_archive_member_rows(Connection& writer, int64_t source_id, int64_t archive_id) {
  auto transaction = Transaction::begin(writer);
  if (!transaction) return std::unexpected(transaction.error());
  auto deleted = writer.execute("DELETE FROM files WHERE archive_id = ?1", archive_id);
  if (!deleted) return std::unexpected(deleted.error());
  // The number of rows deleted, negated, is the change to the count: 40 members removed give -40.
  if (auto counted = adjust_file_count(writer, source_id, -*deleted); !counted) return counted;
  return transaction->commit();
}

}  // namespace kendrivel::persistence
