// The steps out of which the index run of a local source is built: writing walked entries,
// finding the archives whose members stay valid, sweeping stale rows, reconciling folder rows and
// reporting completion. Each step does one thing and returns; the run decides their order and
// checks its cancellation between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/walk_types.h"
#include "persistence/index_runs.h"
#include "persistence/row_writers.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::indexer {

// A first index stamps its rows with this generation and leaves it as the source's current one.
inline constexpr int64_t kFirstIndexGeneration = 1;
inline constexpr size_t kFolderBatchSize = 1000;
inline constexpr std::chrono::milliseconds kFolderProgressInterval{50};

// The writing steps: a failure comes back as the catalogue error's text, and batches written
// before it stay written.
Status insert_task(const persistence::Database& db, int64_t source_id,
                   std::span<const WalkEntry> chunk, int64_t generation);
// Writes only what differs from the catalogue and marks every row it finds in `seen`.
Status upsert_task(const persistence::Database& db, int64_t source_id,
                   std::span<const WalkEntry> batch, int64_t generation,
                   persistence::SeenRows& seen);
// Keeps the members of the archives (marks them in `seen`); nothing to do for an empty list.
Status restamp_task(const persistence::Database& db, int64_t source_id,
                    const std::vector<int64_t>& archive_ids, persistence::SeenRows& seen);
// Deletes the source's rows up to the snapshot that the refresh did not see and makes the
// generation the source's current one. Rows added after the snapshot (by the interface's change
// appliers, by archive indexing) are never swept.
Status sweep_task(const persistence::Database& db, int64_t source_id, int64_t generation,
                  const persistence::SeenRows& seen);

// The source's archives with indexed members, as their rows stood when the refresh began (read
// before any upsert rewrites them), checked against the files the walk finds. An archive found
// with the same size and modification time keeps its members; every other archive's members
// keep their old generation and are swept, to be listed again when the archive is next opened.
class ArchiveCheck {
 public:
  static Result<ArchiveCheck> load(const persistence::Database& db,
                                                  int64_t source_id);

  // Looks at one chunk of walked entries.
  void observe(std::span<const WalkEntry> walked);

  // The ids of the archives the walk found unchanged, in the order they were read.
  std::vector<int64_t> unchanged() const;

 private:
  struct Archive {
    int64_t id;
    std::string path;
    int64_t modified_at;
    int64_t size;
    enum class Seen { kNo, kUnchanged, kChanged } seen = Seen::kNo;
  };
  std::vector<Archive> archives_;
  std::unordered_map<std::string, size_t> by_path_;  // index into archives_
};

struct FolderDiff {
  std::vector<std::string> vanished;  // folder rows whose folder was not walked
  WalkFolders walked;
  // The numbers in `walked` of the folders without a row or with a wrong parent, each once, in
  // the order they were walked.
  std::vector<uint32_t> to_upsert;
};

// The walked folders (a path possibly twice) against the source's folder rows.
Result<FolderDiff> folder_diff_task(const persistence::Database& db, int64_t source_id,
                                    WalkFolders walked);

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
// The test hook folder_batch_pause pauses after every batch.
Status folder_tracking_task(const persistence::Database& db, int64_t source_id,
                            const FolderDiff& diff, FolderTrackingProgress& progress);

// At most one event per kFolderProgressInterval, except that the last one is always sent.
void emit_folder_tracking_progress(FolderTrackingProgress& progress, uint64_t done, uint64_t total);

}  // namespace kendrivel::indexer
