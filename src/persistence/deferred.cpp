/*
 * Brings an open catalogue up to date through a fixed table of steps, each pairing a check for
 * finished work with an estimate and the work itself. The runner walks the table in order, reading
 * through pooled readers and writing through the bulk writer. What is done is remembered in the
 * catalogue, as an existing index or a stored revision, so a later run repeats just the steps that
 * left no such mark. A step that fails is reported and the next one still gets its turn.
 */
#include "persistence/deferred.h"

#include <functional>

#include <spdlog/spdlog.h>

#include "persistence/bulk_writer.h"
#include "persistence/listing_indexes.h"
#include "platform/memory.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {

namespace {

// A missing row arrives as an error, which is why a value alone means the index exists. A false
// answer caused by some other failure leads to a build whose IF NOT EXISTS leaves an existing
// index alone.
bool index_exists(Connection& conn, const char* sql) {
  auto found = conn.query_row(sql, int64_column);
  return found.has_value();
}

Result<int64_t> single_integer(Connection& conn, const char* sql) {
  return conn.query_row(sql, int64_column);
}

Status backfill(Connection& writer, const char* sql, int64_t lo, int64_t hi) {
  return in_transaction(writer, [&]() -> Status {
    RETURN_IF_ERROR(writer.execute(sql, lo, hi));
    return {};
  });
}

Status run_statement(Connection& writer, const char* sql) {
  RETURN_IF_ERROR(writer.execute(sql));
  return {};
}

}  // namespace

bool has_top_name_index(Connection& conn) {
  return index_exists(
      conn, "SELECT 1 FROM sqlite_master WHERE type='index' AND name='idx_files_source_top_name'");
}

bool has_parent_name_index(Connection& conn) {
  return index_exists(
      conn,
      "SELECT 1 FROM sqlite_master WHERE type='index' AND name='idx_files_source_parent_name'");
}

bool has_folders_parent_index(Connection& conn) {
  return index_exists(
      conn,
      "SELECT 1 FROM sqlite_master WHERE type='index' AND name='idx_folders_source_parent_name'");
}

bool has_generation_index(Connection& conn) {
  return index_exists(
      conn,
      "SELECT 1 FROM sqlite_master WHERE type='index' AND name='idx_files_source_generation'");
}

// Adds up the stored counts instead of scanning files, so it is cheap but can differ from the real
// number until the recount has run. SUM over no sources is NULL, which COALESCE turns into 0.
Result<int64_t> total_file_count(Connection& conn) {
  return single_integer(conn, "SELECT COALESCE(SUM(file_count), 0) FROM sources");
}

// An empty table gives 0, and the backfill loop then runs no window.
Result<int64_t> max_file_id(Connection& conn) {
  return single_integer(conn, "SELECT COALESCE(MAX(id), 0) FROM files");
}

Result<int64_t> max_folder_id(Connection& conn) {
  return single_integer(conn, "SELECT COALESCE(MAX(id), 0) FROM folders");
}

Result<int64_t> folder_row_count(Connection& conn) {
  return single_integer(conn, "SELECT COUNT(*) FROM folders");
}

Result<std::optional<int64_t>> read_recount_revision(const Database& db) {
  return db.with_reader([](Connection& conn) {
    // The revision is written as text, hence the cast. Text that doesn't start with a number casts
    // to 0, which is below the current revision and so leads to a recount.
    return conn.query_optional("SELECT CAST(value AS INTEGER) FROM settings WHERE key = ?1",
                               int64_column, "file_counts_recompute_revision");
  });
}

Status build_top_name_index(Connection& writer) { return writer.execute_batch(kTopNameIndexSql); }

// Archive members stay out of this index, matching the backfill, which leaves their parent_path
// untouched.
Status build_parent_name_index(Connection& writer) {
  return run_statement(writer,
                       "CREATE INDEX IF NOT EXISTS idx_files_source_parent_name ON "
                       "files(source_id, parent_path COLLATE NOCASE, name COLLATE NOCASE) WHERE "
                       "archive_id IS NULL");
}

Status build_folder_parent_index(Connection& writer) {
  return run_statement(writer,
                       "CREATE INDEX IF NOT EXISTS idx_folders_source_parent_name ON "
                       "folders(source_id, parent_path COLLATE NOCASE, name COLLATE NOCASE)");
}

Status build_generation_index(Connection& writer) {
  return run_statement(writer,
                       "CREATE INDEX IF NOT EXISTS idx_files_source_generation ON "
                       "files(source_id, index_generation)");
}

// Counts slashes by comparing the length with and without them; at most one means the file sits at
// the root. Otherwise the name and the slash before it are cut off: "/a/b.txt" has 8 characters
// and the name 5, so the first 8 - 5 - 1 = 2 remain, "/a". This relies on name being the last part
// of path. The NULL test lets a repeated window pass over rows already filled.
Status backfill_files_parent_path(Connection& writer, int64_t lo, int64_t hi) {
  return backfill(writer,
                  "UPDATE files SET parent_path = CASE WHEN length(path) - length(replace(path, "
                  "'/', '')) <= 1 THEN '/' ELSE substr(path, 1, length(path) - length(name) - 1) "
                  "END WHERE id > ?1 AND id <= ?2 AND parent_path IS NULL AND archive_id IS NULL",
                  lo, hi);
}

// Works from path alone. The inner replace yields the path's characters other than slashes, and
// rtrim strips those from the right until it meets the last slash: "/a/bc" becomes "/a/", and
// dropping its final character gives "/a". "/bc" shrinks to "/", whose length of 1 selects the
// root.
Status backfill_folders_parent_path(Connection& writer, int64_t lo, int64_t hi) {
  return backfill(writer,
                  "UPDATE folders SET parent_path = CASE WHEN length(rtrim(path, replace(path, "
                  "'/', ''))) <= 1 THEN '/' ELSE substr( rtrim(path, replace(path, '/', '')), 1, "
                  "length(rtrim(path, replace(path, '/', ''))) - 1 ) END WHERE id > ?1 AND id <= "
                  "?2 AND parent_path IS NULL",
                  lo, hi);
}

// Archive members count too, since the subquery filters by source alone. The revision is stored in
// the same transaction, so a recount that fails leaves the old revision and the step stays due.
Status recount_file_counts(Connection& writer) {
  return in_transaction(writer, [&]() -> Status {
    RETURN_IF_ERROR(writer.execute(
        "UPDATE sources SET file_count = (SELECT COUNT(*) FROM files WHERE files.source_id = "
        "sources.id)"));
    RETURN_IF_ERROR(writer.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                                   "file_counts_recompute_revision",
                                   std::to_string(kRecountRevision)));
    RETURN_IF_ERROR(
        writer.execute("DELETE FROM settings WHERE key = ?1", "file_counts_recomputed_v1"));
    return {};
  });
}

namespace {

// One deferred step: whether it is done already, what it expects to touch, and the work.
struct DeferredStep {
  const char* phase;
  const char* log_text;
  std::function<Result<bool>(const Database&)> is_done;
  // Used for the progress report, not to limit the work.
  Result<int64_t> (*estimate)(Connection&);
  // Given the highest id the step's backfill has to reach (0 for steps without one).
  std::function<Status(const Database&, int64_t)> work;
  Result<int64_t> (*highest_id)(Connection&) = nullptr;
};

// Wraps a plain yes or no in a Result, so an error from here can come only from obtaining or
// running the reader.
std::function<Result<bool>(const Database&)> index_check(bool (*exists)(Connection&)) {
  return [exists](const Database& db) {
    return db.with_reader([exists](Connection& conn) { return Result<bool>(exists(conn)); });
  };
}

// The highest id is ignored, as building an index has no windows.
std::function<Status(const Database&, int64_t)> index_work(Status (*build)(Connection&)) {
  return [build](const Database& db, int64_t) { return with_bulk_writer(db, build); };
}

// Backfills window by window (each its own transaction, so other writers run in between),
// then builds the index that depends on the filled column.
std::function<Status(const Database&, int64_t)> backfill_work(
    Status (*fill)(Connection&, int64_t, int64_t), int64_t window, Status (*build)(Connection&)) {
  return [=](const Database& db, int64_t highest) -> Status {
    // With a highest id of 120,000 and a window of 50,000 the passes cover ids 1 to 50,000, 50,001
    // to 100,000 and 100,001 to 150,000. The lower bound is exclusive and the upper inclusive, so
    // neighbouring windows neither overlap nor leave a gap.
    for (int64_t lo = 0; lo < highest; lo += window) {
      auto filled =
          with_bulk_writer(db, [&](Connection& writer) { return fill(writer, lo, lo + window); });
      // Windows already committed stay filled, but the index isn't built, so the next run finds
      // the step unfinished and takes it up again.
      if (!filled) return filled;
    }
    // The index must come last because its existence is what marks the step as done; built
    // earlier, it would hide an interrupted backfill.
    return with_bulk_writer(db, build);
  };
}

int64_t read_or_zero(const Database& db, Result<int64_t> (*read)(Connection&)) {
  // Steps without a backfill leave highest_id null.
  if (read == nullptr) return 0;
  return db.with_reader(read).value_or(0);
}

const DeferredStep& step_at(size_t index) {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The index isn't checked against the table's size.
  static const DeferredStep kSteps[] = {
      {"Optimizing file index", "Deferred migration failed (idx_files_source_top_name): ",
       [](const Database& db) -> Result<bool> {
         // A first index under way goes without it and builds it once its rows are in.
         if (first_index_runs(db)) return true;
         return index_check(has_top_name_index)(db);
       },
       total_file_count, index_work(build_top_name_index)},
      {"Building folder index", "Deferred migration failed (files.parent_path backfill): ",
       index_check(has_parent_name_index), total_file_count,
       backfill_work(backfill_files_parent_path, kFilesBackfillWindow, build_parent_name_index),
       max_file_id},
      {"Building subfolder index", "Deferred migration failed (folders.parent_path backfill): ",
       index_check(has_folders_parent_index), folder_row_count,
       backfill_work(backfill_folders_parent_path, kFoldersBackfillWindow,
                     build_folder_parent_index),
       max_folder_id},
      {"Recounting files", "Deferred migration failed (sources.file_count recompute): ",
       [](const Database& db) -> Result<bool> {
         // A stored revision of 1 against the current 2 makes the recount run, as does no revision
         // at all. Raising kRecountRevision therefore causes one more recount in each catalogue.
         ASSIGN_OR_RETURN(auto revision, read_recount_revision(db));
         return revision.has_value() && *revision >= kRecountRevision;
       },
       total_file_count,
       [](const Database& db, int64_t) { return with_bulk_writer(db, recount_file_counts); }},
      {"Optimizing refresh index", "Deferred migration failed (idx_files_source_generation): ",
       index_check(has_generation_index), total_file_count, index_work(build_generation_index)},
  };
  return kSteps[index];
}

// Must equal the number of entries in kSteps, since the runner uses it as its bound.
constexpr size_t kStepCount = 5;

void report_failure(PhaseProgress& progress, const DeferredStep& step, const std::string& error) {
  spdlog::error("run_deferred_migrations: {}{}", step.log_text, error);
  progress.phase_failed(step.phase, error);
}

}  // namespace

void run_deferred_migrations(const Database& db, PhaseProgress& progress) {
  for (size_t i = 0; i < kStepCount; ++i) {
    const DeferredStep& step = step_at(i);
    auto done = step.is_done(db);
    if (!done) {
      // When the check itself fails, the work isn't attempted and phase_started isn't called,
      // though the failure is still reported under the step's phase.
      report_failure(progress, step, done.error().message());
      continue;
    }
    if (*done) continue;

    const int64_t estimate = read_or_zero(db, step.estimate);
    const int64_t highest = read_or_zero(db, step.highest_id);
    progress.phase_started(step.phase, estimate, PhaseProgress::Form::kFixed);
    // An exception thrown by the work becomes an ordinary error here, so it can't end the loop and
    // later steps still run.
    auto worked = guard_faults<void>("panicked: ", [&] { return step.work(db, highest); });
    // The allocator would keep this thread's heap at the step's high-water mark, resident beside
    // the memory of an index run writing meanwhile.
    platform::return_free_memory();
    if (worked) {
      progress.phase_completed(step.phase);
    } else {
      report_failure(progress, step, worked.error().message());
    }
  }
}

}  // namespace kendrivel::persistence
