// Giving the catalogue's free pages back to the file system and keeping the planner's statistics
// fresh: the reclaim decision and its execution (incremental vacuum or a full VACUUM that fits on
// the volume), the manual compaction with its progress, its estimate, and the periodic
// maintenance.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "persistence/progress.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::persistence {

inline constexpr uint64_t kReclaimWorthwhileBytes = 268'435'456;  // 256 MiB
inline constexpr uint64_t kFullVacuumLiveLimit = 4'294'967'296;   // 4 GiB
inline constexpr uint64_t kFullVacuumHeadroom = 1'073'741'824;    // 1 GiB
inline constexpr int64_t kReclaimChunkPages = 50'000;
inline constexpr const char* kCompactionPhase = "Compacting database";

struct SizeStats {
  uint64_t page_size = 0;
  uint64_t page_count = 0;
  uint64_t freelist_count = 0;
};

// Derived figures; multiplications saturate and the subtraction floors at 0.
uint64_t reclaimable_bytes(const SizeStats& stats);
// At least 256 MiB of free pages; fewer stay in the file for reuse.
bool reclaim_worthwhile(const SizeStats& stats);
uint64_t live_bytes(const SizeStats& stats);
// Space a full VACUUM needs on the catalogue's volume: live × 1.2 + 1 GiB.
uint64_t full_vacuum_needed_bytes(uint64_t live);

enum class AutoVacuumMode { kNone, kFull, kIncremental };
AutoVacuumMode auto_vacuum_mode_from(int64_t pragma_value);

enum class ReclaimSkipReason { kNotWorthwhile, kInsufficientDisk, kLiveDataTooLarge };
std::string_view skip_reason_text(ReclaimSkipReason reason);

struct ReclaimDone {
  uint64_t size_before = 0;
  uint64_t size_after = 0;
};
struct ReclaimSkipped {
  ReclaimSkipReason reason;
  uint64_t needed_bytes = 0;     // set only for kInsufficientDisk
  uint64_t available_bytes = 0;  // set only for kInsufficientDisk
};
using ReclaimOutcome = std::variant<ReclaimDone, ReclaimSkipped>;

// Whether a full VACUUM of this much live data must be refused with this much space free.
std::optional<ReclaimSkipped> full_vacuum_refusal(uint64_t live, uint64_t available,
                                                  bool live_limit);

struct CompactionEstimate {
  uint64_t reclaimable_bytes = 0;
  uint64_t live_bytes = 0;
  uint64_t available_bytes = 0;
  uint64_t needed_bytes = 0;
  bool fits = false;
};
Json to_json(const CompactionEstimate& estimate);

// Free bytes for the calling user on the volume of a folder; tests hand in their own figure.
using DiskSpaceProbe = std::function<Result<uint64_t>(const std::filesystem::path&)>;
Result<uint64_t> system_disk_space(const std::filesystem::path& folder);

// How a background reclaim (manual compaction, source removal) learns the free space.
struct ReclaimOptions {
  DiskSpaceProbe disk = system_disk_space;
};

// Each takes the writer lock for its own statements.
Result<SizeStats> database_size_stats(const Database& db);
Result<AutoVacuumMode> read_auto_vacuum(const Database& db);
// VACUUM with its temporary files in the folder (already escaped for an SQL string literal),
// then a truncating checkpoint; the temporary store goes back to memory in every case.
Status vacuum_into_temp_dir(const Database& db, std::string_view escaped_folder);

// Frees the catalogue's free pages when at least 256 MiB are free: chunk by chunk in
// incremental auto-vacuum mode, otherwise by a full VACUUM when the volume has room for it
// (and, with live_limit, when the live data is at most 4 GiB).
Result<ReclaimOutcome> reclaim_disk_space(const Database& db, bool live_limit,
                                          const DiskSpaceProbe& disk = system_disk_space);

// The figures behind get_compaction_estimate.
Result<CompactionEstimate> estimate_compaction(const Database& db,
                                               const DiskSpaceProbe& disk = system_disk_space);

// What the manual compaction reports: its one phase, then its outcome.
class CompactionProgress : public virtual PhaseProgress {
 public:
  virtual void compaction_finished(const Result<ReclaimOutcome>& outcome) = 0;
};

// The manual compaction: reclaims without the live-size limit as the counting phase
// "Compacting database", then reports the outcome.
void run_compaction(const Database& db, CompactionProgress& progress,
                    const ReclaimOptions& options = {});

// Bounded analysis, optimize and a bounded incremental vacuum, run periodically.
Status run_maintenance(const Database& db);

}  // namespace kendrivel::persistence
