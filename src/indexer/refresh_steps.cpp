/*
 * Provides the database steps of a source refresh: writing walked entries, keeping the members of
 * unchanged archives, sweeping stale rows and aligning folder rows with the walk. upsert_task and
 * restamp_task take the SeenRows by mutable reference and sweep_task only reads it, so the sweep
 * belongs after them. ArchiveCheck is loaded from stored rows, is shown the walked entries, and
 * then yields the ids of archives that did not change. folder_diff_task works out which folder
 * rows to delete or write, and folder_tracking_task carries that out in batches.
 */
#include "indexer/refresh_steps.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include <spdlog/spdlog.h>

#include "indexer/archive.h"
#include "indexer/indexing_progress.h"
#include "models/event_names.h"
#include "persistence/files.h"
#include "persistence/row_writers.h"
#include "util/clock.h"
#include "util/expected_macros.h"
#include "util/test_hooks.h"

namespace kendrivel::indexer {
namespace {

using persistence::Database;

// Drops the value of a result and passes its error on, for steps whose callers need only success
// or failure.
template <typename T>
Status as_status(const Result<T>& result) {
  RETURN_IF_ERROR(result);
  return {};
}

}  // namespace

Status insert_task(const Database& db, int64_t source_id, std::span<const WalkEntry> chunk,
                   int64_t generation) {
  return as_status(persistence::insert_file_batch(db, source_id, chunk, generation));
}

Status upsert_task(const Database& db, int64_t source_id, std::span<const WalkEntry> batch,
                   int64_t generation, persistence::SeenRows& seen) {
  return as_status(persistence::upsert_file_batch(db, source_id, batch, generation, seen));
}

Status restamp_task(const Database& db, int64_t source_id, const std::vector<int64_t>& archive_ids,
                    persistence::SeenRows& seen) {
  return as_status(persistence::keep_archive_members(db, source_id, archive_ids, seen));
}

Status sweep_task(const Database& db, int64_t source_id, int64_t generation,
                  const persistence::SeenRows& seen) {
  return as_status(persistence::sweep_stale_files(db, source_id, generation, seen));
}

Result<ArchiveCheck> ArchiveCheck::load(const Database& db, int64_t source_id) {
  ASSIGN_OR_RETURN(auto rows, persistence::archives_with_members(db, source_id));
  ArchiveCheck check;
  for (persistence::IndexedArchive& row : rows) {
    // A stored row whose path no longer counts as an archive is left out, so its id is never among
    // those returned by unchanged().
    if (archive_kind_of(row.path) != ArchiveKind::kNotArchive) {
      check.archives_.push_back({row.id, std::move(row.path), row.modified_at, row.size});
    }
  }
  for (size_t i = 0; i < check.archives_.size(); ++i) {
    // Maps each path to a position in archives_, through which observe updates the record.
    check.by_path_.emplace(check.archives_[i].path, i);
  }
  return check;
}

// May be called once per chunk of the walk, since each call only updates the archives found in it.
// Should a path come by twice, the later entry decides.
void ArchiveCheck::observe(std::span<const WalkEntry> walked) {
  if (by_path_.empty()) return;
  for (const WalkEntry& entry : walked) {
    auto found = by_path_.find(entry.path);
    if (found == by_path_.end()) continue;
    Archive& archive = archives_[found->second];
    // Size and modification time must both be equal. An older time counts as a change too, as when
    // a file is replaced by an earlier copy.
    if (static_cast<int64_t>(entry.size) == archive.size &&
        entry.modified_at == archive.modified_at) {
      archive.seen = Archive::Seen::kUnchanged;
      continue;
    }
    archive.seen = Archive::Seen::kChanged;
    spdlog::debug(
        "Archive contents invalidated (metadata changed): {} (old: mtime={}, size={} -> new: "
        "mtime={}, size={})",
        archive.path, archive.modified_at, archive.size, entry.modified_at, entry.size);
  }
}

// Meaningful only after the whole walk has been observed: an archive not met so far is treated as
// missing and left out.
std::vector<int64_t> ArchiveCheck::unchanged() const {
  std::vector<int64_t> ids;
  for (const Archive& archive : archives_) {
    if (archive.seen == Archive::Seen::kUnchanged) ids.push_back(archive.id);
    if (archive.seen == Archive::Seen::kNo) {
      spdlog::debug("Archive contents invalidated (file missing from walk): {}", archive.path);
    }
  }
  return ids;
}

namespace {

// The walked folders ordered by the folder they lie in and then by name, so that a stored path
// is found one component at a time, each by a binary search: the stored rows are compared with
// the walk without a second list of the walked folders' full paths.
class FolderLookup {
 public:
  explicit FolderLookup(const WalkFolders& walked) : walked_(walked), order_(walked.size()) {
    std::iota(order_.begin(), order_.end(), 0u);
    // The index breaks ties, so among folders with the same parent and name the first walked
    // stands first, which is the one lower_bound finds.
    std::sort(order_.begin(), order_.end(),
              [&](uint32_t a, uint32_t b) { return std::pair(key(a), a) < std::pair(key(b), b); });
  }

  // The first walked folder of the path; nullopt when none was walked there.
  std::optional<uint32_t> find(std::string_view path) const {
    const std::string& root = walked_.root();
    if (!path.starts_with(root)) return std::nullopt;
    path.remove_prefix(root.size());
    // The separator has to follow the root, or "/data/pics2" would pass as lying below
    // "/data/pics". A root such as "/" already ends with it.
    if (!root.ends_with('/')) {
      if (!path.starts_with('/')) return std::nullopt;
      path.remove_prefix(1);
    }
    // Each folder found becomes the parent for the next search: with root "/data", the path
    // "/data/a/b" is looked up as "a" under kRoot, then as "b" under the folder found for "a".
    uint32_t folder = WalkFolders::kRoot;
    for (;;) {
      const size_t slash = path.find('/');
      const Key wanted{folder, path.substr(0, slash)};
      const auto at = std::lower_bound(
          order_.begin(), order_.end(), wanted,
          [&](uint32_t walked, const Key& key_of) { return key(walked) < key_of; });
      // lower_bound gives the first key that is not smaller, which may belong to another folder,
      // so equality is checked as well.
      if (at == order_.end() || key(*at) != wanted) return std::nullopt;
      folder = *at;
      if (slash == std::string_view::npos) return folder;
      path.remove_prefix(slash + 1);
    }
  }

  // Calls `visit` with each folder whose path an earlier one of the walk has already.
  template <typename Visit>
  void visit_repeats(Visit&& visit) const {
    // Sorting has put equal keys side by side, so comparing neighbours finds each repeat and
    // spares the first of a run.
    for (size_t i = 1; i < order_.size(); ++i) {
      if (key(order_[i]) == key(order_[i - 1])) visit(order_[i]);
    }
  }

 private:
  using Key = std::pair<uint32_t, std::string_view>;
  Key key(uint32_t folder) const { return {walked_.parent(folder), walked_.name(folder)}; }

  const WalkFolders& walked_;
  std::vector<uint32_t> order_;
};

}  // namespace

Result<FolderDiff> folder_diff_task(const Database& db, int64_t source_id, WalkFolders walked) {
  // Each walked folder starts as one to write. The mark is cleared when a stored row already fits,
  // or when the folder repeats an earlier path.
  std::vector<bool> upsert(walked.size(), true);
  FolderDiff diff;
  {
    // Refers to walked and orders its indexes, so this block must end before walked is moved into
    // the diff.
    const FolderLookup lookup(walked);
    RETURN_IF_ERROR(persistence::visit_folder_paths(
        db, source_id, [&](std::string_view stored, bool needs_parent_fix) {
          const std::optional<uint32_t> found = lookup.find(stored);
          if (!found) {
            diff.vanished.emplace_back(stored);
          } else if (!needs_parent_fix) {
            // A stored row that needs its parent fixed keeps the mark and is written again
            // although its path is known.
            upsert[*found] = false;
          }
        }));
    lookup.visit_repeats([&](uint32_t repeat) { upsert[repeat] = false; });
    for (uint32_t folder = 0; folder < walked.size(); ++folder) {
      if (upsert[folder]) diff.to_upsert.push_back(folder);
    }
  }
  // to_upsert holds indexes into this list, so the two travel together.
  diff.walked = std::move(walked);
  return diff;
}

void emit_folder_tracking_progress(FolderTrackingProgress& progress, uint64_t done,
                                   uint64_t total) {
  auto now = std::chrono::steady_clock::now();
  // Events closer together than the interval are dropped, except the one for the last batch, so
  // the final count is always sent.
  if (done != total && now - progress.last_event < kFolderProgressInterval) return;
  progress.last_event = now;
  IndexingProgress event;
  event.source_id = progress.source_id;
  // Both counts carry the same file total during this phase; the folder progress itself appears
  // only in the text, for example "Tracking folders (500/1200)".
  event.files_discovered = progress.file_count;
  event.files_total = progress.file_count;
  event.current_archive = fmt::format("Tracking folders ({}/{})", done, total);
  progress.events.emit(models::kIndexingProgressEvent, to_json(event));
}

Status folder_tracking_task(const Database& db, int64_t source_id, const FolderDiff& diff,
                            FolderTrackingProgress& progress) {
  const uint64_t total = diff.vanished.size() + diff.to_upsert.size();
  // With nothing to change, no event is sent either.
  if (total == 0) return {};
  const auto pause = folder_batch_pause().value_or(std::chrono::milliseconds(0));
  uint64_t done = 0;
  // Counts deletions and writes against one total, so progress runs on from the first loop into
  // the second.
  auto after_batch = [&](size_t batch_size) {
    done += batch_size;
    emit_folder_tracking_progress(progress, done, total);
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  };

  std::span<const std::string> vanished(diff.vanished);
  for (size_t at = 0; at < vanished.size(); at += kFolderBatchSize) {
    // The last batch takes what is left: with a batch size of 3, seven paths would go as 3, 3 and
    // 1. An error returns at once, and batches already done are not undone here.
    auto batch = vanished.subspan(at, std::min(kFolderBatchSize, vanished.size() - at));
    std::vector<std::string> paths(batch.begin(), batch.end());
    RETURN_IF_ERROR(persistence::delete_folder_rows(db, source_id, paths));
    after_batch(batch.size());
  }
  if (diff.to_upsert.empty()) return {};
  // Read once so that all batches carry the same creation time.
  const int64_t created_at = unix_now();
  if (created_at < 0) return fail("Folder tracking: the system clock is set before 1970");
  std::span<const uint32_t> folders(diff.to_upsert);
  std::vector<std::string> paths;
  for (size_t at = 0; at < folders.size(); at += kFolderBatchSize) {
    auto batch = folders.subspan(at, std::min(kFolderBatchSize, folders.size() - at));
    paths.clear();
    // Full paths are built for one batch at a time, which avoids holding the paths of all folders
    // in memory at once.
    for (const uint32_t folder : batch) paths.push_back(diff.walked.path(folder));
    RETURN_IF_ERROR(persistence::sync_folder_rows(db, source_id, paths, created_at));
    after_batch(batch.size());
  }
  return {};
}

}  // namespace kendrivel::indexer
