// Removing a source from the catalogue: its files in short batches (archive members first, so
// no cascade removes uncounted rows), then its folders and its row, with progress in the banner;
// then the disk space the deletion freed goes back to the file system. A removal cut short by
// the end of the process leaves the source "removing" and resumes at the next start.
#pragma once

#include <cstdint>
#include <memory>

#include "persistence/maintenance.h"
#include "persistence/store.h"
#include "util/event_sink.h"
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

void emit_source_removal_result(EventSink& app, const Json& payload);

// Thread body of a removal: deletes the source's files, folders and row, reclaims disk space
// (with the 4 GiB live-size limit) and reports through the migration events, "source-removed"
// and "source-removal-result". fallback_estimate (the stored file_count) feeds the banner when
// the rows cannot be counted.
void remove_source_with_reclaim(const Database& db, EventSink& app, int64_t source_id,
                                int64_t fallback_estimate, const ReclaimOptions& options = {});

// Runs remove_source_with_reclaim on a thread of its own that nobody joins. The thread keeps
// its own copies of the handle and of the sink. Fails only when the thread cannot be started.
Status start_source_removal(const Database& db, std::shared_ptr<EventSink> app, int64_t source_id,
                            int64_t fallback_estimate, const ReclaimOptions& options = {});

// At start-up: starts one removal per source that an earlier run left removing, in list order,
// with its stored file_count as the fallback estimate; answers how many were started. When the
// list cannot be read nothing is resumed this run (logged, answered as 0). Fails only when a
// thread cannot be started.
Result<size_t> resume_interrupted_removals(const Database& db,
                                           const std::shared_ptr<EventSink>& app,
                                           const ReclaimOptions& options = {});

}  // namespace kendrivel::persistence
