/*
 * Turns the listing of an archive into catalogue rows. Entries flow from read_archive_entries into
 * one reused batch, which goes to the database when full and once more at the end for the
 * remainder. Both public functions run the same template and differ only in how a piece of work
 * reaches the writer connection. The template tells a database failure from a reading failure,
 * because the rows already written are treated differently in each case.
 */
#include "indexer/archive_members.h"

#include <optional>
#include <vector>

#include "persistence/archive_members.h"
#include "util/expected_macros.h"
#include "util/log.h"
#include "util/utf8.h"

namespace kendrivel::indexer {
namespace {

using persistence::Connection;
using persistence::kArchiveMemberBatch;

// With 25 refused entries, the first 10 get a warning each and one closing line gives the total of
// 25.
constexpr uint64_t kNamedFailures = 10;

// Lists the archive and writes its members a batch at a time as they are read, so that no more
// than one batch is ever held; on_writer(fn) runs fn on the writer connection. A database
// failure keeps the batches committed before it. A listing that breaks off part-way takes back
// what it wrote: a partial list never passes for the archive's members.
template <typename OnWriter>
Result<uint64_t> insert_listed_members(OnWriter&& on_writer, int64_t source_id, int64_t archive_id,
                                       const std::filesystem::path& archive_path,
                                       const std::optional<std::string>& catalogue_path) {
  // Used for rows and log lines only; the archive itself is opened through archive_path, whose
  // bytes are unchanged.
  const std::string archive_text = catalogue_path.value_or(lossy_utf8(archive_path.native()));
  uint64_t failed = 0;
  auto refused = [&](const ArchiveEntry& entry, const Error& error) {
    if (++failed <= kNamedFailures) {
      spdlog::warn("insert_archive_members: Failed to index archive entry {}: {}", entry.path,
                   error.message());
    }
  };
  std::vector<ArchiveEntry> batch;
  batch.reserve(kArchiveMemberBatch);
  uint64_t inserted = 0;
  // A failed write stops the listing through the sink and comes back looking like a reading error;
  // this remembers that the database was the cause.
  std::optional<Error> database_failure;
  auto write_batch = [&]() -> Status {
    auto written = on_writer([&](Connection& writer) {
      return persistence::insert_archive_member_batch(writer, source_id, archive_id, archive_text,
                                                      batch, refused);
    });
    // Emptied whether or not the write succeeded; the reserved capacity stays for the next batch.
    batch.clear();
    if (!written) {
      database_failure = archive_io_error(written.error());
      return std::unexpected(*database_failure);
    }
    inserted += *written;
    return {};
  };
  auto listed = read_archive_entries(archive_path, [&](ArchiveEntry entry) -> Status {
    batch.push_back(std::move(entry));
    // The entry that fills the batch triggers the write. Were the batch 500, 1,200 members would
    // make two writes here and one of 200 after the listing.
    return batch.size() < kArchiveMemberBatch ? Status{} : write_batch();
  });
  // After a failed listing the unwritten remainder is dropped.
  if (listed && !batch.empty()) listed = write_batch();
  // Must come before the test of listed, which is also an error after a database failure;
  // otherwise the committed batches would be deleted below.
  if (database_failure) return std::unexpected(*database_failure);
  if (!listed) {
    if (inserted > 0) {
      auto removed = on_writer([&](Connection& writer) {
        return persistence::delete_archive_member_rows(writer, source_id, archive_id);
      });
      // A failed removal is only logged, so the caller still receives the reading error that
      // started it.
      if (!removed) {
        spdlog::warn("insert_archive_members: the members of {} read before the failure stay: {}",
                     archive_text, removed.error().message());
      }
    }
    return std::unexpected(listed.error());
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

Result<uint64_t> insert_archive_members(Connection& writer, int64_t source_id, int64_t archive_id,
                                        const std::filesystem::path& archive_path,
                                        const std::optional<std::string>& catalogue_path) {
  return insert_listed_members([&](auto&& fn) { return fn(writer); }, source_id, archive_id,
                               archive_path, catalogue_path);
}

// Each batch, and any removal, makes its own with_writer call; reading the archive happens between
// these calls.
Result<uint64_t> insert_archive_members_locked(const persistence::Database& db, int64_t source_id,
                                               int64_t archive_id,
                                               const std::filesystem::path& archive_path,
                                               const std::optional<std::string>& catalogue_path) {
  return insert_listed_members([&](auto&& fn) { return db.with_writer(fn); }, source_id, archive_id,
                               archive_path, catalogue_path);
}

}  // namespace kendrivel::indexer
