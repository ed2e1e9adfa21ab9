#include "indexer/archive_members.h"

#include "persistence/archive_members.h"
#include "util/expected_macros.h"
#include "util/log.h"
#include "util/utf8.h"

namespace kendrivel::indexer {
namespace {

using persistence::Connection;

constexpr uint64_t kNamedFailures = 10;

Result<uint64_t> insert_member_rows(Connection& writer, int64_t source_id, int64_t archive_id,
                                    const std::filesystem::path& archive_path,
                                    const std::vector<ArchiveEntry>& entries) {
  const std::string archive_text = lossy_utf8(archive_path.native());
  uint64_t failed = 0;
  auto inserted = persistence::insert_archive_member_rows(
      writer, source_id, archive_id, archive_text, entries,
      [&](const ArchiveEntry& entry, const Error& error) {
        if (++failed <= kNamedFailures) {
          spdlog::warn("insert_archive_members: Failed to index archive entry {}: {}", entry.path,
                       error.message());
        }
      });
  if (!inserted) return std::unexpected(archive_io_error(inserted.error()));
  if (failed > kNamedFailures) {
    spdlog::warn(
        "insert_archive_members: {} entries of {} could not be indexed ({} named above, the rest "
        "suppressed)",
        failed, archive_text, kNamedFailures);
  }
  return *inserted;
}

}  // namespace

Result<uint64_t> insert_archive_members(Connection& writer, int64_t source_id, int64_t archive_id,
                                        const std::filesystem::path& archive_path) {
  ASSIGN_OR_RETURN(auto entries, read_archive_entries(archive_path));
  return insert_member_rows(writer, source_id, archive_id, archive_path, entries);
}

Result<uint64_t> insert_archive_members_locked(const persistence::Database& db, int64_t source_id,
                                               int64_t archive_id,
                                               const std::filesystem::path& archive_path) {
  ASSIGN_OR_RETURN(auto entries, read_archive_entries(archive_path));
  return db.with_writer([&](Connection& writer) -> Result<uint64_t> {
    ASSIGN_OR_RETURN(auto inserted,
                     insert_member_rows(writer, source_id, archive_id, archive_path, entries));
    return inserted;
  });
}

}  // namespace kendrivel::indexer
