// Schema work too slow for start-up (the deferred name, folder and generation indexes, the
// parent_path backfills, the file-count recount), run in the background once the catalogue is
// open, each step reported as a phase of its progress.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include "persistence/progress.h"
#include "persistence/sqlite.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::persistence {

inline constexpr int64_t kRecountRevision = 2;
inline constexpr int64_t kFilesBackfillWindow = 50'000;
inline constexpr int64_t kFoldersBackfillWindow = 100'000;

// Runs fn and turns an exception that escapes it into an error: prefix followed by the
// exception's message, or "panicked" when it carries none.
template <typename T, typename Fn>
Result<T> guard_faults(std::string_view prefix, Fn&& fn) {
  auto fault = [&](std::string_view what) {
    return fail("{}{}", prefix, what.empty() ? std::string_view("panicked") : what);
  };
  try {
    return fn();
  } catch (const std::exception& e) {
    return fault(e.what());
  } catch (...) {
    return fault("");
  }
}

// Existence of the deferred indexes; a failed lookup answers false.
bool has_top_name_index(Connection& conn);
bool has_parent_name_index(Connection& conn);
bool has_folders_parent_index(Connection& conn);
bool has_generation_index(Connection& conn);

// Estimates for the banner and the highest ids that bound the backfill windows.
Result<int64_t> total_file_count(Connection& conn);
Result<int64_t> max_file_id(Connection& conn);
Result<int64_t> max_folder_id(Connection& conn);
Result<int64_t> folder_row_count(Connection& conn);

// The revision of the last full recount of sources.file_count; nullopt when never recounted.
Result<std::optional<int64_t>> read_recount_revision(const Database& db);

// The work, on the writer connection. Each index build is one statement outside a transaction.
inline constexpr std::string_view kTopNameIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_files_source_top_name ON files(source_id, name COLLATE NOCASE) "
    "WHERE archive_id IS NULL";
Status build_top_name_index(Connection& writer);
Status build_parent_name_index(Connection& writer);
Status build_folder_parent_index(Connection& writer);
Status build_generation_index(Connection& writer);
// Fills parent_path of the rows with lo < id <= hi that lack it, in one transaction.
Status backfill_files_parent_path(Connection& writer, int64_t lo, int64_t hi);
Status backfill_folders_parent_path(Connection& writer, int64_t lo, int64_t hi);
// Recounts every source's file_count and records the revision, all or nothing.
Status recount_file_counts(Connection& writer);

// Runs the five steps in order, each skipped when its result is already in the catalogue, each
// reported as a fixed-form phase. The steps use the writer with a small page cache, emptied when
// they are done, and give the memory they freed back to the system, so that they add little to
// an index run's memory when they run beside one. Blocks until the last step ends.
void run_deferred_migrations(const Database& db, PhaseProgress& progress);

}  // namespace kendrivel::persistence
