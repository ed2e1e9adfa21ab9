/*
 * Returns an SQLite catalogue's free pages to the file system and refreshes the query planner's
 * statistics. A reclaim first reads the page counts, stops when too little is free, and then lets
 * the auto-vacuum mode choose between small incremental steps and one full VACUUM; only the full
 * VACUUM is checked against disk space. Declining to reclaim is a successful outcome that carries
 * a reason, kept apart from errors. The estimate reuses the same arithmetic without changing the
 * catalogue, and the manual compaction wraps the reclaim in progress reports.
 */
#include "persistence/maintenance.h"

#include <limits>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "persistence/deferred.h"
#include "platform/disk_space.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

constexpr uint64_t kMaxBytes = std::numeric_limits<uint64_t>::max();

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  // The division finds the overflow before it happens, and the zero test keeps it from dividing by
  // zero. With a = 4096, any b of 2^52 or more gives the maximum.
  if (a != 0 && b > kMaxBytes / a) return kMaxBytes;
  return a * b;
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return b > kMaxBytes - a ? kMaxBytes : a + b; }

std::optional<uint64_t> file_length(const std::filesystem::path& path) {
  // With an error code, a missing or unreadable file gives nullopt instead of an exception;
  // callers put their own fallback in its place.
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(size);
}

std::filesystem::path catalogue_folder(const Database& db) {
  auto folder = db.path().parent_path();
  // A bare file name has no parent path, so the working directory stands in for it.
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// Doubles every single quote so the text can stand inside an SQL string literal.
std::string quote_escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    escaped.push_back(c);
    if (c == '\'') escaped.push_back('\'');
  }
  return escaped;
}

Status on_writer_batch(const Database& db, std::string_view sql) {
  return db.with_writer([&](Connection& writer) { return writer.execute_batch(sql); });
}

Result<ReclaimOutcome> reclaim_incrementally(const Database& db) {
  const uint64_t size_before = file_length(db.path()).value_or(0);
  auto before = database_size_stats(db);
  if (!before) return std::unexpected(before.error());
  // Each chunk holds the writer lock for one statement, so other writers run in between.
  while (before->freelist_count > 0) {
    RETURN_IF_ERROR(
        on_writer_batch(db, fmt::format("PRAGMA incremental_vacuum({});", kReclaimChunkPages)));
    auto after = database_size_stats(db);
    if (!after) return std::unexpected(after.error());
    // Stops when a chunk did not shrink the free list, for instance because other writers freed as
    // many pages meanwhile; without this the loop might never end. Undisturbed, 120,000 free pages
    // go 70,000, 20,000, 0.
    if (after->freelist_count >= before->freelist_count) break;
    before = after;
  }
  // In WAL mode the main file shrinks only when the log is checkpointed into it, so the final
  // length is read after this.
  RETURN_IF_ERROR(db.with_writer_alone(
      [](Connection& writer) { return writer.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"); }));
  // If the length cannot be read, the old size is repeated, so the report shows nothing gained
  // rather than the whole file.
  return ReclaimDone{size_before, file_length(db.path()).value_or(size_before)};
}

Result<ReclaimOutcome> reclaim_by_vacuum(const Database& db, const SizeStats& stats,
                                         bool live_limit, const DiskSpaceProbe& disk) {
  const uint64_t live = live_bytes(stats);
  const auto folder = catalogue_folder(db);
  ASSIGN_OR_RETURN(auto available, disk(folder));
  // A refusal leaves before anything in the database or its temporary storage has been touched.
  if (auto refusal = full_vacuum_refusal(live, available, live_limit)) return *refusal;

  const uint64_t size_before = file_length(db.path()).value_or(0);
  // The temporary files go next to the catalogue, on the volume whose space was measured.
  RETURN_IF_ERROR(vacuum_into_temp_dir(db, quote_escaped(folder.string())));
  return ReclaimDone{size_before, file_length(db.path()).value_or(size_before)};
}

}  // namespace

uint64_t reclaimable_bytes(const SizeStats& stats) {
  return saturating_mul(stats.page_size, stats.freelist_count);
}

bool reclaim_worthwhile(const SizeStats& stats) {
  // Exactly the threshold counts: 65,536 free pages of 4,096 bytes are 268,435,456 bytes.
  return reclaimable_bytes(stats) >= kReclaimWorthwhileBytes;
}

uint64_t live_bytes(const SizeStats& stats) {
  // The values are unsigned, so an unguarded subtraction would wrap to a huge page count.
  const uint64_t live_pages =
      stats.page_count > stats.freelist_count ? stats.page_count - stats.freelist_count : 0;
  return saturating_mul(live_pages, stats.page_size);
}

uint64_t full_vacuum_needed_bytes(uint64_t live) {
  // Multiplies before dividing, since 12 / 10 alone would be 1 in integers. For 5 GiB live: 6 GiB
  // plus 1 GiB of headroom, 7 GiB.
  return saturating_add(saturating_mul(live, 12) / 10, kFullVacuumHeadroom);
}

AutoVacuumMode auto_vacuum_mode_from(int64_t pragma_value) {
  switch (pragma_value) {
    case 1:
      return AutoVacuumMode::kFull;
    case 2:
      return AutoVacuumMode::kIncremental;
    default:
      return AutoVacuumMode::kNone;
  }
}

std::string_view skip_reason_text(ReclaimSkipReason reason) {
  switch (reason) {
    case ReclaimSkipReason::kNotWorthwhile:
      return "not_worthwhile";
    case ReclaimSkipReason::kInsufficientDisk:
      return "insufficient_disk";
    case ReclaimSkipReason::kLiveDataTooLarge:
      return "live_data_too_large";
  }
  return "error";
}

std::optional<ReclaimSkipped> full_vacuum_refusal(uint64_t live, uint64_t available,
                                                  bool live_limit) {
  // Tested before the disk space, so this reason wins when both apply. Exactly 4 GiB still passes.
  if (live_limit && live > kFullVacuumLiveLimit) {
    return ReclaimSkipped{ReclaimSkipReason::kLiveDataTooLarge};
  }
  const uint64_t needed = full_vacuum_needed_bytes(live);
  if (available < needed)
    return ReclaimSkipped{ReclaimSkipReason::kInsufficientDisk, needed, available};
  return std::nullopt;
}

Json to_json(const CompactionEstimate& estimate) {
  return Json{{"reclaimableBytes", estimate.reclaimable_bytes},
              {"liveBytes", estimate.live_bytes},
              {"availableBytes", estimate.available_bytes},
              {"neededBytes", estimate.needed_bytes},
              {"fits", estimate.fits}};
}

Result<uint64_t> system_disk_space(const std::filesystem::path& folder) {
  return platform::available_disk_space(folder);
}

Result<SizeStats> database_size_stats(const Database& db) {
  // All three figures are read within one hold of the writer, so they describe the same state.
  return db.with_writer([](Connection& writer) -> Result<SizeStats> {
    ASSIGN_OR_RETURN(auto page_size, writer.query_row("PRAGMA page_size", int64_column));
    ASSIGN_OR_RETURN(auto page_count, writer.query_row("PRAGMA page_count", int64_column));
    ASSIGN_OR_RETURN(auto freelist, writer.query_row("PRAGMA freelist_count", int64_column));
    return SizeStats{static_cast<uint64_t>(page_size), static_cast<uint64_t>(page_count),
                     static_cast<uint64_t>(freelist)};
  });
}

Result<AutoVacuumMode> read_auto_vacuum(const Database& db) {
  return db.with_writer([](Connection& writer) -> Result<AutoVacuumMode> {
    ASSIGN_OR_RETURN(auto mode, writer.query_row("PRAGMA auto_vacuum", int64_column));
    return auto_vacuum_mode_from(mode);
  });
}

Status vacuum_into_temp_dir(const Database& db, std::string_view escaped_folder) {
  return db.with_writer_alone([&](Connection& writer) -> Status {
    // The directory matters only while temporary storage is in files. SQLite keeps it for the
    // whole process, not per connection, so resetting it below concerns other connections too.
    auto vacuumed = writer.execute_batch(fmt::format(
        "PRAGMA temp_store = FILE; PRAGMA temp_store_directory = '{}';", escaped_folder));
    // Each step runs only if the one before succeeded, and the first failure is what the caller
    // gets, whatever the reset does. A failed checkpoint is reported as well, although VACUUM has
    // by then taken effect.
    if (vacuumed) {
      vacuumed = writer.execute_batch("VACUUM;");
      if (vacuumed) vacuumed = writer.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
    }
    // Also after a failed switch, whose first half may already have moved temp storage to
    // files: the writer always ends with its temporary store in memory.
    (void)writer.execute_batch("PRAGMA temp_store = MEMORY; PRAGMA temp_store_directory = '';");
    return vacuumed;
  });
}

Result<ReclaimOutcome> reclaim_disk_space(const Database& db, bool live_limit,
                                          const DiskSpaceProbe& disk) {
  ASSIGN_OR_RETURN(auto stats, database_size_stats(db));
  if (!reclaim_worthwhile(stats)) return ReclaimSkipped{ReclaimSkipReason::kNotWorthwhile};
  ASSIGN_OR_RETURN(auto mode, read_auto_vacuum(db));
  // This path ignores both the live-size limit and the free disk space. The modes kNone and kFull
  // go on to the full VACUUM.
  if (mode == AutoVacuumMode::kIncremental) return reclaim_incrementally(db);
  return reclaim_by_vacuum(db, stats, live_limit, disk);
}

Result<CompactionEstimate> estimate_compaction(const Database& db, const DiskSpaceProbe& disk) {
  ASSIGN_OR_RETURN(auto stats, database_size_stats(db));
  ASSIGN_OR_RETURN(auto available, disk(catalogue_folder(db)));
  ASSIGN_OR_RETURN(auto mode, read_auto_vacuum(db));

  CompactionEstimate estimate;
  estimate.reclaimable_bytes = reclaimable_bytes(stats);
  estimate.live_bytes = live_bytes(stats);
  estimate.available_bytes = available;
  estimate.needed_bytes =
      mode == AutoVacuumMode::kIncremental ? 0 : full_vacuum_needed_bytes(estimate.live_bytes);
  // In incremental mode nothing is needed, so this is true. The 256 MiB threshold is not
  // considered: with 100 MiB free it can be true while a reclaim would still skip.
  estimate.fits = estimate.available_bytes >= estimate.needed_bytes;
  return estimate;
}

void run_compaction(const Database& db, CompactionProgress& progress,
                    const ReclaimOptions& options) {
  progress.phase_started(kCompactionPhase, 0, PhaseProgress::Form::kCounting);
  auto outcome = guard_faults<ReclaimOutcome>(
      fmt::format("'{}' panicked: ", kCompactionPhase),
      [&] { return reclaim_disk_space(db, /*live_limit=*/false, options.disk); });
  // A skipped reclaim also lands here and completes the phase; its reason reaches the listener
  // only through compaction_finished.
  if (outcome) {
    progress.phase_completed(kCompactionPhase);
  } else {
    progress.phase_failed(kCompactionPhase, outcome.error().message());
    spdlog::error("run_compaction: manual compaction failed: {}", outcome.error().message());
  }
  progress.compaction_finished(outcome);
}

Status run_maintenance(const Database& db) {
  // The limit comes first because it bounds the analysis that optimize may run. The vacuum frees
  // at most 2,000 pages, about 8 MB at 4,096 bytes each, and does nothing outside incremental
  // mode.
  return on_writer_batch(
      db, "PRAGMA analysis_limit = 400; PRAGMA optimize; PRAGMA incremental_vacuum(2000);");
}

}  // namespace kendrivel::persistence
