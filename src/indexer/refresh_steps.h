// The steps out of which the index run of a local source is built: opening an index
// generation, writing walked entries, finding the archives whose members stay valid, sweeping
// stale rows, reconciling folder rows, recording the run and reporting completion. Each step
// does one thing and returns; the run decides their order and checks its cancellation between
// them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "indexer/walk_types.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::indexer {

inline constexpr const char* kIndexingCompleteEvent = "indexing-complete";
// A first index stamps its rows with this generation and leaves it as the source's current one.
inline constexpr int64_t kFirstIndexGeneration = 1;
inline constexpr size_t kFolderBatchSize = 1000;
inline constexpr std::chrono::milliseconds kFolderProgressInterval{50};

struct GenerationStart {
  int64_t generation = 0;   // the source's current_generation + 1
  int64_t id_snapshot = 0;  // the largest files id of the whole catalogue (0 when empty)
};

// Reads, writes nothing: the new generation becomes the source's only when its sweep completes.
// A missing source is the no-row error.
persistence::DbResult<GenerationStart> begin_generation(const persistence::Database& db,
                                                        int64_t source_id);

// The writing steps: a failure comes back as the catalogue error's text, and batches written
// before it stay written.
Status insert_task(const persistence::Database& db, int64_t source_id,
                   std::span<const WalkEntry> chunk, int64_t generation);
Status upsert_task(const persistence::Database& db, int64_t source_id,
                   std::span<const WalkEntry> batch, int64_t generation);
// Gives the members of the archives generation `generation`; nothing to do for an empty list.
Status restamp_task(const persistence::Database& db, int64_t source_id, int64_t generation,
                    const std::vector<int64_t>& archive_ids);
// Deletes the source's rows older than the generation with ids up to the snapshot and makes
// the generation the source's current one. Rows added after the snapshot (by the interface's
// change appliers, by archive indexing) are never swept.
Status sweep_task(const persistence::Database& db, int64_t source_id, int64_t generation,
                  int64_t id_snapshot);

// The ids of the source's archive rows with indexed members whose file the walk found with the
// same size and modification time: their members stay valid. Every other archive's members
// keep their old generation and are swept.
persistence::DbResult<std::vector<int64_t>> find_invalidated_archives(
    persistence::Connection& conn, int64_t source_id, const std::vector<WalkEntry>& walked);

struct FolderDiff {
  std::vector<std::string> vanished;  // folder rows whose folder was not walked
  std::vector<WalkFolder> to_upsert;  // walked folders without a row, or with a wrong parent
};

Result<FolderDiff> folder_diff_task(const persistence::Database& db, int64_t source_id,
                                    const std::vector<WalkFolder>& walked);

// What folder tracking needs to report progress. `last_event` is the instant of the run's
// latest folder-tracking event.
struct FolderTrackingProgress {
  EventSink& events;
  int64_t source_id;
  uint64_t file_count;
  std::chrono::steady_clock::time_point last_event;
};

// Deletes the vanished rows, then writes the folders, each in batches of kFolderBatchSize, each
// batch its own transaction, reporting "Tracking folders (done/total)" after each batch.
// KENDRIVEL_FOLDER_DEBUG_DELAY_MS pauses after every batch.
Status folder_tracking_task(const persistence::Database& db, int64_t source_id,
                            const FolderDiff& diff, FolderTrackingProgress& progress);

// At most one event per kFolderProgressInterval, except that the last one is always sent.
void emit_folder_tracking_progress(FolderTrackingProgress& progress, uint64_t done, uint64_t total);

// Stores the run's time and duration, and the generation when one is given (a first index).
persistence::DbStatus record_index_run(const persistence::Database& db,
                                       std::optional<int64_t> generation, int64_t duration_ms,
                                       int64_t source_id);

struct IndexingCompletePayload {
  int64_t source_id = 0;
  uint64_t file_count = 0;
  int64_t duration_ms = 0;
};
Json to_json(const IndexingCompletePayload& payload);

}  // namespace kendrivel::indexer
