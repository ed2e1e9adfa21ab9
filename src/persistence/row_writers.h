// The writers through which index runs fill and refresh a source's `files` and `folders` rows:
// the first-index insert, the refresh upsert with its generation stamp, the re-stamp of archive
// members, the stale-entry sweep, emptying a source, and the folder-row upserts and deletes.
// Each runs under the writer lock, in one transaction when it has several statements, and keeps
// `sources.file_count` in step in that transaction.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/walk_types.h"
#include "persistence/store.h"
#include "util/clock.h"

namespace kendrivel::persistence {

// What a batch writer did. Entries whose name or path is not valid UTF-8 (or whose path is
// empty) are left out and counted, so that one undecodable name never fails a whole batch.
struct BatchResult {
  uint64_t written = 0;  // rows inserted (files) or inserted or re-parented (folders)
  uint64_t skipped = 0;
};

// A first index: plain inserts stamped with the generation; a path already present fails the
// whole batch with the constraint error.
Result<BatchResult> insert_file_batch(const Database& db, int64_t source_id,
                                      std::span<const indexer::WalkEntry> entries,
                                      int64_t generation);

// Files of a tree just copied or unpacked into a source, with generation 0 (no index run's): a
// path already indexed keeps its row, so the batch never fails on it.
Result<BatchResult> insert_new_file_batch(const Database& db, int64_t source_id,
                                          std::span<const indexer::WalkEntry> entries);

// The rows of one source that a refresh found on disk, by id, among the rows that existed when
// it began (ids up to its snapshot): one bit each. The sweep removes the rows left unmarked;
// rows above the snapshot were added during the refresh and are never swept.
class SeenRows {
 public:
  explicit SeenRows(int64_t id_snapshot)
      : id_snapshot_(id_snapshot), bits_(static_cast<size_t>(std::max<int64_t>(id_snapshot, 0) + 1)) {}

  int64_t id_snapshot() const { return id_snapshot_; }
  void mark(int64_t id) {
    if (id > 0 && id <= id_snapshot_) bits_[static_cast<size_t>(id)] = true;
  }
  bool contains(int64_t id) const {
    return id > 0 && id <= id_snapshot_ && bits_[static_cast<size_t>(id)];
  }

 private:
  int64_t id_snapshot_;
  std::vector<bool> bits_;
};

// What a refresh batch did: `written` counts the new rows, `changed` the rows rewritten.
struct RefreshBatchResult : BatchResult {
  uint64_t changed = 0;
};

// A refresh: each entry is looked up by its path. A new path is inserted; a row that differs from
// the entry is updated in place (keeping its id, and with it its tags and labels); an equal row is
// left alone, so an unchanged tree writes nothing. Inserted and updated rows get the generation;
// every row found is marked in `seen`.
Result<RefreshBatchResult> upsert_file_batch(const Database& db, int64_t source_id,
                                             std::span<const indexer::WalkEntry> entries,
                                             int64_t generation, SeenRows& seen);

// Marks the member rows of the given archives (found unchanged) in `seen`, so that they stay.
Status keep_archive_members(const Database& db, int64_t source_id,
                            const std::vector<int64_t>& archive_ids, SeenRows& seen);

// Deletes the source's rows that existed when the refresh began (id up to the snapshot) and that
// it did not see, with their archive members, and records the generation as the source's
// current one.
Status sweep_stale_files(const Database& db, int64_t source_id, int64_t generation,
                         const SeenRows& seen);

// Deletes every `files` row of the source and sets its count to 0; folder rows stay. Answers
// the number of rows deleted.
Result<int64_t> clear_source_files(const Database& db, int64_t source_id);

// One folder row: true when it was inserted or its parent path corrected.
Result<bool> upsert_folder(const Database& db, int64_t source_id, std::string_view path,
                           std::string_view name, const Clock& clock = system_clock());

// Folder rows of a remote listing, each named after the last component of its path.
Result<BatchResult> upsert_folder_batch(const Database& db, int64_t source_id,
                                        const std::vector<std::string>& paths, int64_t created_at);

// Folder rows of a local walk, each named after the last component of its path.
Result<BatchResult> sync_folder_rows(const Database& db, int64_t source_id,
                                     std::span<const std::string> paths, int64_t created_at);

// Removes the folder rows of exactly these paths; unknown paths are no error.
Status delete_folder_rows(const Database& db, int64_t source_id,
                          const std::vector<std::string>& paths);

// The one folder upsert: an existing row keeps its id, name and creation time, and only a
// changed parent path is written (so an unchanged row reports 0 rows changed).
inline constexpr const char* kFolderUpsertSql =
    "INSERT INTO folders (source_id, path, name, created_at, parent_path) "
    "VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(source_id, path) DO UPDATE SET parent_path = excluded.parent_path "
    "WHERE folders.parent_path IS NOT excluded.parent_path";

}  // namespace kendrivel::persistence
