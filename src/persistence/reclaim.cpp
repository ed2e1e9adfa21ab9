/*
 * Deletes a source in many short transactions and then reclaims disk space, telling a progress
 * receiver how each phase went. remove_source_with_reclaim drives it: a count for the estimate,
 * batches of files until one comes back empty, the folders, the sources row, and last the reclaim.
 * Batches commit one by one, so a failure midway leaves the earlier ones deleted. The reclaim
 * starts only when the deletion succeeded, and its failure does not undo the removal.
 */
#include "persistence/reclaim.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "persistence/deferred.h"
#include "persistence/sources.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

std::string fault_prefix(std::string_view phase) { return fmt::format("'{}' panicked: ", phase); }

// Batches until none is left, then the folders and the row. Answers the rows deleted.
Result<uint64_t> delete_source_contents(const Database& db, int64_t source_id,
                                        PhaseProgress& progress) {
  uint64_t total = 0;
  for (;;) {
    ASSIGN_OR_RETURN(auto deleted, purge_source_files(db, source_id, kRemovalBatchSize));
    // Only an empty batch ends the loop, since a short one may just be the last of the archive
    // members: 10 members and 5 other rows go as 10, 5 and 0.
    if (deleted == 0) break;
    total += deleted;
    progress.rows_processed(total);
  }
  // The sources row goes last, so a removal that stops before it still has a row to resume from.
  RETURN_IF_ERROR(delete_source_folders(db, source_id));
  // Someone else may have deleted the row meanwhile; the source is gone either way.
  if (auto row = delete_source_row(db, source_id);
      !row && row.error().code() != ErrorCode::kNotFound) {
    return std::unexpected(row.error());
  }
  return total;
}

}  // namespace

Result<int64_t> count_source_files(const Database& db, int64_t source_id) {
  return db.with_reader([&](Connection& conn) {
    return conn.query_row("SELECT COUNT(*) FROM files WHERE source_id = ?1", int64_column,
                          source_id);
  });
}

Result<uint64_t> purge_source_files(const Database& db, int64_t source_id, int64_t limit) {
  return db.with_writer([&](Connection& writer) {
    // The delete and the lowered file_count commit together, so a failed batch changes neither.
    return in_transaction(writer, [&]() -> Result<uint64_t> {
      // SQLite refuses the statement if the named index is missing or unusable, instead of
      // scanning the table. The LIMIT sits in a subquery because SQLite takes it on DELETE itself
      // only when built with that option.
      auto deleted = writer.execute(
          "DELETE FROM files WHERE id IN (SELECT id FROM files INDEXED BY idx_files_archive_id "
          "WHERE archive_id IS NOT NULL AND source_id = ?1 LIMIT ?2)",
          source_id, limit);
      if (!deleted) return std::unexpected(deleted.error());
      if (*deleted == 0) {
        deleted = writer.execute(
            "DELETE FROM files WHERE id IN (SELECT id FROM files WHERE source_id = ?1 LIMIT ?2)",
            source_id, limit);
        if (!deleted) return std::unexpected(deleted.error());
      }
      const int64_t n = *deleted;
      if (n > 0) {
        RETURN_IF_ERROR(writer.execute(
            "UPDATE sources SET file_count = file_count + ?1 WHERE id = ?2", -n, source_id));
      }
      return static_cast<uint64_t>(n);
    });
  });
}

Status delete_source_folders(const Database& db, int64_t source_id) {
  return db.with_writer([&](Connection& writer) -> Status {
    RETURN_IF_ERROR(writer.execute("DELETE FROM folders WHERE source_id = ?1", source_id));
    return {};
  });
}

Status delete_source_row(const Database& db, int64_t source_id) {
  ASSIGN_OR_RETURN(auto deleted, db.with_writer([&](Connection& writer) {
    return writer.execute("DELETE FROM sources WHERE id = ?1", source_id);
  }));
  if (deleted == 0) return fail(ErrorCode::kNotFound, kSourceNotFound);
  return {};
}

void remove_source_with_reclaim(const Database& db, RemovalProgress& progress, int64_t source_id,
                                int64_t fallback_estimate, const ReclaimOptions& options) {
  // A failed count does not stop the removal; it only makes the estimate less exact.
  const int64_t estimate = count_source_files(db, source_id).value_or(fallback_estimate);
  progress.phase_started(kRemovingPhase, estimate, PhaseProgress::Form::kCounting);
  auto deleted = guard_faults<uint64_t>(fault_prefix(kRemovingPhase), [&] {
    return delete_source_contents(db, source_id, progress);
  });
  if (!deleted) {
    const auto& error = deleted.error().message();
    progress.phase_failed(kRemovingPhase, error);
    spdlog::error("source removal: file delete failed (source {}): {}", source_id, error);
    // The count reported is 0 even when earlier batches were committed, because the running total
    // is lost with the error. source_removed is not sent on this path.
    progress.removal_finished(source_id, 0, std::unexpected(deleted.error()));
    return;
  }
  progress.phase_completed(kRemovingPhase);

  progress.phase_started(kReclaimingPhase, 0, PhaseProgress::Form::kCounting);
  auto reclaimed = guard_faults<ReclaimOutcome>(fault_prefix(kReclaimingPhase), [&] {
    return reclaim_disk_space(db, /*live_limit=*/true, options.disk);
  });
  if (reclaimed) {
    progress.phase_completed(kReclaimingPhase);
  } else {
    progress.phase_failed(kReclaimingPhase, reclaimed.error().message());
  }

  progress.source_removed(source_id);
  if (!reclaimed) {
    spdlog::error("source removal: reclaim failed (source {}): {}", source_id,
                  reclaimed.error().message());
  }
  progress.removal_finished(source_id, *deleted, reclaimed);
}

}  // namespace kendrivel::persistence
