// Removing a source from the catalogue: its files in short batches (archive members first, so
// no cascade removes uncounted rows), then its folders and its row, reported as it goes; then
// the disk space the deletion freed goes back to the file system. A removal cut short by the end
// of the process leaves the source "removing" and resumes at the next start.
#pragma once

#include <cstdint>

#include "persistence/maintenance.h"
#include "persistence/progress.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::persistence {

inline constexpr int64_t kRemovalBatchSize = 50'000;
inline constexpr const char* kRemovingPhase = "Removing files";
inline constexpr const char* kReclaimingPhase = "Reclaiming disk space";

// The source's files rows, read from the read pool.
Result<int64_t> count_source_files(const Database& db, int64_t source_id);

// Deletes up to limit rows of the source in one transaction (archive members while any are
// left, otherwise other rows) and lowers its file_count by as many; answers how many went.
Result<uint64_t> purge_source_files(const Database& db, int64_t source_id, int64_t limit);

Status delete_source_folders(const Database& db, int64_t source_id);

// Deletes the sources row; "Source not found" when there was none.
Status delete_source_row(const Database& db, int64_t source_id);

// What a removal reports besides its two counting phases: the row gone (after the reclaim, even
// when it failed), then the outcome, also when the files could not be deleted.
class RemovalProgress : public virtual PhaseProgress {
 public:
  virtual void source_removed(int64_t source_id) = 0;
  virtual void removal_finished(int64_t source_id, uint64_t files_deleted,
                                const Result<ReclaimOutcome>& reclaim) = 0;
};

// A removal: deletes the source's files, folders and row as the phase "Removing files", then
// reclaims disk space (with the 4 GiB live-size limit) as "Reclaiming disk space".
// fallback_estimate (the stored file_count) is the phase's estimate when the rows cannot be
// counted.
void remove_source_with_reclaim(const Database& db, RemovalProgress& progress, int64_t source_id,
                                int64_t fallback_estimate, const ReclaimOptions& options = {});

}  // namespace kendrivel::persistence
