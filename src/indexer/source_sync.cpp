#include "indexer/source_sync.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <span>
#include <thread>

#include <spdlog/spdlog.h>

#include "indexer/indexing_progress.h"
#include "indexer/refresh_steps.h"
#include "indexer/walk_watchdog.h"
#include "indexer/walker.h"
#include "models/event_names.h"
#include "persistence/counts.h"
#include "persistence/listing_indexes.h"
#include "persistence/settings.h"
#include "platform/memory.h"
#include "util/expected_macros.h"
#include "util/test_hooks.h"

namespace kendrivel::indexer {
namespace {

using persistence::Database;
using persistence::Row;
using SteadyClock = std::chrono::steady_clock;

constexpr size_t kStreamQueueChunks = 4;

// While the other sources' files outnumber a first index's rows too far for the bulk path, the
// rows its walk finds are held back, up to this many (a few megabytes), and count towards the
// decision: a source that soon has enough takes the bulk path from its first row, instead of
// after its first thousands of rows were kept row by row at a fraction of the speed.
constexpr size_t kRowsHeldForBulkDecision = 64 * kWalkChunkSize;

// A blocking step that ends abnormally (it threw) fails the run with the step's name; an error
// the step reports passes through unchanged.
template <typename Fn>
auto run_step(std::string_view name, Fn&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& e) {
    return fail("{} task failed: {}", name, e.what());
  }
}

// What a run reports: a progress event with the counts so far.
class Reporter {
 public:
  Reporter(EventSink& events, int64_t source_id) : events_(events), source_id_(source_id) {}

  void progress(uint64_t discovered, std::optional<uint64_t> total = std::nullopt,
                bool complete = false, std::optional<std::string> error = std::nullopt,
                std::optional<std::string> status = std::nullopt) const {
    IndexingProgress event{source_id_, discovered,       total,
                           complete,   std::move(error), std::move(status)};
    events_.emit(models::kIndexingProgressEvent, to_json(event));
  }

 private:
  EventSink& events_;
  int64_t source_id_;
};

// What a walk mode hands to the end steps.
struct WalkOutcome {
  uint64_t file_count = 0;
  WalkFolders folders;
};

// Cancels the walk and closes the run's end of the queue on every way out of a streamed walk.
struct StreamedWalk {
  std::shared_ptr<WalkChunkQueue> queue;
  CancellationToken token;
  ~StreamedWalk() {
    token.cancel();
    queue->close_receiver();
  }
};

// Both modes write while the walk goes on: the walk hands its chunks through a queue of a few
// chunks, and `write` stores each one as it arrives, so walking overlaps writing and memory
// stays bounded by the queue. A chunk that arrives after the token was cancelled is not
// written; the caller looks at the token.
Result<WalkSummary> stream_walk(const IndexRun& run, const WalkOptions& options,
                                const std::function<Status(std::vector<WalkEntry>&)>& write) {
  auto queue = std::make_shared<WalkChunkQueue>(kStreamQueueChunks);
  auto progress = std::make_shared<WalkProgress>(0);
  StreamedWalk walk_guard{queue, run.token.child()};
  const CancellationToken walk_token = walk_guard.token;
  WalkOptions walk_options = options;
  walk_options.progress = progress.get();
  auto walk = run.pool.submit([queue, progress, walk_options, root = run.root, walk_token] {
    struct CloseSenders {
      WalkChunkQueue& queue;
      ~CloseSenders() { queue.close_senders(); }
    } close_senders{*queue};
    return walk_chunked(
        walk_options, root, kWalkChunkSize,
        [&](std::vector<WalkEntry> chunk) { return forward_walk_chunk(*queue, std::move(chunk)); },
        walk_token);
  });

  StallWatchdog watchdog(*progress, walk_stall_limit());
  for (;;) {
    auto message = recv_walk_message(*queue, watchdog, walk_token);
    using Kind = WalkMessage<std::vector<WalkEntry>>::Kind;
    if (message.kind == Kind::kStalled) return fail(watchdog.message());
    if (message.kind == Kind::kEnd || run.token.is_cancelled()) break;
    RETURN_IF_ERROR(write(*message.chunk));
  }
  queue->close_receiver();
  // A walk told to stop ends at its next entry; one that hangs there is still a stall.
  auto walked = check_walk_stall(walk, watchdog, walk_token);
  if (run.token.is_cancelled()) return fail(ErrorCode::kCancelled, kCancelled);
  return walked;
}

// The listing indexes, dropped for a first index and built in bulk after it (listing_indexes.h):
// from its start in an empty catalogue, or once its rows are many beside the other sources'; then
// built before the index reports its end, or, when it fails, as it returns.
class BulkListingIndexes {
 public:
  BulkListingIndexes(const persistence::Database& db, int64_t source_id)
      : db_(db), source_id_(source_id) {
    begin();
  }
  BulkListingIndexes(const BulkListingIndexes&) = delete;
  BulkListingIndexes& operator=(const BulkListingIndexes&) = delete;
  ~BulkListingIndexes() {
    if (auto built = build(); !built) {
      spdlog::error("listing indexes not built after the first index: {}", built.error().message());
    }
  }

  // Asks again as the run's rows grow, counting those it has not written yet, until they are
  // dropped.
  void begin(size_t rows_to_come = 0) {
    if (decided()) return;
    auto began =
        persistence::begin_first_index(db_, source_id_, static_cast<int64_t>(rows_to_come));
    if (!began) {
      // A catalogue that cannot answer now would not later either: the run keeps them row by row.
      spdlog::warn("listing indexes kept row by row: {}", began.error().message());
      refused_ = true;
      return;
    }
    began_ = *began;
  }

  // Whether asking again could change anything.
  bool decided() const { return began_ || refused_; }

  Status build() {
    if (!began_) return {};
    began_ = false;
    return run_step("Listing indexes", [&] { return persistence::end_first_index(db_); });
  }

 private:
  const persistence::Database& db_;
  int64_t source_id_;
  bool began_ = false;
  bool refused_ = false;
};

Result<WalkOutcome> first_index(const IndexRun& run, const WalkOptions& options,
                                const Reporter& report, BulkListingIndexes& bulk_indexes) {
  WalkOutcome outcome;
  // Rows are written in groups of several chunks, for speed, while every chunk is reported as
  // it is discovered. The writer lock is released between groups, so other writes wait for
  // one group at most.
  std::vector<WalkEntry> pending;
  uint64_t discovered = 0;
  const auto write_pending = [&]() -> Status {
    const std::span<const WalkEntry> rows(pending);
    for (size_t start = 0; start < rows.size(); start += kFirstIndexWriteGroup) {
      // Held rows make several groups; a cancelled run writes no further one.
      if (start > 0 && run.token.is_cancelled()) return fail(ErrorCode::kCancelled, kCancelled);
      const auto group = rows.subspan(start, std::min(kFirstIndexWriteGroup, rows.size() - start));
      Status inserted = run_step("Insert", [&] {
        return insert_task(run.db, run.source_id, group, kFirstIndexGeneration);
      });
      if (!inserted) return inserted;
      outcome.file_count += group.size();
    }
    pending.clear();
    return {};
  };
  auto walked = stream_walk(run, options, [&](std::vector<WalkEntry>& chunk) -> Status {
    discovered += chunk.size();
    report.progress(discovered);
    if (pending.empty()) {
      pending = std::move(chunk);
    } else {
      std::move(chunk.begin(), chunk.end(), std::back_inserter(pending));
    }
    // Asked with every chunk, not at the write after the walk: by then the last chunk has asked.
    bulk_indexes.begin(pending.size());
    const bool held = outcome.file_count == 0 && !bulk_indexes.decided() &&
                      pending.size() < kRowsHeldForBulkDecision;
    if (held || pending.size() < kFirstIndexWriteGroup) return {};
    return write_pending();
  });
  if (!walked) return std::unexpected(walked.error());
  RETURN_IF_ERROR(write_pending());
  outcome.folders = std::move(walked->folders);
  return outcome;
}

void hold_before_sweep(int64_t source_id) {
  auto delay = presweep_hold();
  if (!delay) return;
  spdlog::warn(
      "KENDRIVEL_REFRESH_PRESWEEP_DELAY_MS={}: holding source {} in the pre-sweep window — safe "
      "to force-quit now to test interruption recovery",
      delay->count(), source_id);
  std::this_thread::sleep_for(*delay);
}

Result<WalkOutcome> refresh(const IndexRun& run, const WalkOptions& options,
                            const Reporter& report) {
  ASSIGN_OR_RETURN(auto generation, persistence::begin_generation(run.db, run.source_id));
  const int64_t g = generation.generation;

  // Read before the walk: the upserts rewrite the archives' own rows with what the walk finds.
  auto archives = ArchiveCheck::load(run.db, run.source_id);

  // The rows the walk finds, so that a file found unchanged costs a lookup and no write.
  persistence::SeenRows seen(generation.id_snapshot);
  // Each chunk is written as the walk hands it over and reported once, when written: one series
  // of progress. A series of the walk before a series of the writes would hold every walked
  // entry until the walk ends (hundreds of megabytes for millions of files) and write nothing
  // meanwhile, and the source's count the window shows would fall back from the walk's total to
  // the first chunk's when the writes begin.
  WalkOutcome outcome;
  ASSIGN_OR_RETURN(
      auto walked, stream_walk(run, options, [&](std::vector<WalkEntry>& chunk) -> Status {
        if (archives) archives->observe(chunk);
        Status upserted =
            run_step("Upsert", [&] { return upsert_task(run.db, run.source_id, chunk, g, seen); });
        if (!upserted) return upserted;
        outcome.file_count += chunk.size();
        report.progress(outcome.file_count);
        return {};
      }));
  if (archives) {
    RETURN_IF_ERROR(run_step("Archive re-stamp", [&] {
      return restamp_task(run.db, run.source_id, archives->unchanged(), seen);
    }));
  }
  hold_before_sweep(run.source_id);
  if (run.token.is_cancelled()) return fail(ErrorCode::kCancelled, kCancelled);

  const WalkSummary& summary = walked;
  const uint64_t unreadable = summary.skipped_count;
  if (!archives) {
    // Without the list every archive would look changed and lose its members (with their tags
    // and colour labels); the next refresh sweeps instead.
    spdlog::warn(
        "Refresh of source {} ({}) skipped the stale-file sweep: the list of indexed archives "
        "could not be read: {}. `current_generation` is left unbumped, so the next refresh "
        "recomputes generation {} and will sweep then.",
        run.source_id, run.root, archives.error().message(), g);
  } else if (unreadable > 0) {
    spdlog::warn(
        "Refresh of source {} ({}) skipped the stale-file sweep: the walk could not read {} "
        "entr{} (almost always permission-denied directories), so this index is INCOMPLETE and "
        "rows under those directories were not re-stamped. They were kept rather than deleted — "
        "deleting them would destroy their tags and colour labels via cascade. "
        "`current_generation` is left unbumped, so the next refresh recomputes generation {} and "
        "will sweep once the whole tree is readable. Until then the index may list files that no "
        "longer exist.",
        run.source_id, run.root, unreadable, unreadable == 1 ? "y" : "ies", g);
  } else {
    RETURN_IF_ERROR(run_step("Sweep", [&] { return sweep_task(run.db, run.source_id, g, seen); }));
  }

  if (auto stored = persistence::with_reader_source_file_count(run.db, run.source_id)) {
    outcome.file_count = static_cast<uint64_t>(std::max<int64_t>(*stored, 0));
  }
  outcome.folders = std::move(walked.folders);
  return outcome;
}

Result<uint64_t> walk_and_record(const IndexRun& run) {
  const persistence::Database::IndexRunMemory run_memory(run.db);
  const auto started = SteadyClock::now();
  const Reporter report(run.events, run.source_id);
  struct stat root_metadata {};
  if (stat(run.root.c_str(), &root_metadata) != 0) {
    report.progress(0, std::nullopt, true, "Folder path not found");
    return fail(ErrorCode::kNotFound, "Folder path not found");
  }
  if (run.token.is_cancelled()) return fail(ErrorCode::kCancelled, kCancelled);
  report.progress(0);
  const WalkOptions options{run.ignore_patterns,
                            persistence::read_index_hidden_files(run.db).value_or(false)};

  // The source's count and deep name pages are read from figures its rows' writes keep.
  std::optional<persistence::AppendedRows::Keeping> kept_figures;
  if (!run.refresh) kept_figures.emplace(run.db, run.source_id);
  std::optional<BulkListingIndexes> bulk_indexes;
  if (!run.refresh) bulk_indexes.emplace(run.db, run.source_id);
  ASSIGN_OR_RETURN(auto walked, run.refresh ? refresh(run, options, report)
                                            : first_index(run, options, report, *bulk_indexes));
  if (run.token.is_cancelled()) return fail(ErrorCode::kCancelled, kCancelled);
  if (run.walked) run.walked();
  // The walk's chunks, made on its threads and freed on this one, and the writer's pages of the
  // largest batch are free now but held in the heaps of those threads: the folders' comparison
  // and the builds after it would take memory of their own beside them.
  platform::return_free_memory();
  const uint64_t file_count = walked.file_count;

  // The diff takes the walked folders, and they go with it once their rows are written.
  ASSIGN_OR_RETURN(auto diff, run_step("Folder diff", [&] {
                     return folder_diff_task(run.db, run.source_id, std::move(walked.folders));
                   }));
  const uint64_t folder_changes = diff.vanished.size() + diff.to_upsert.size();
  if (folder_changes > 0) {
    report.progress(file_count, file_count, false, std::nullopt,
                    fmt::format("Tracking folders (0/{})", folder_changes));
    FolderTrackingProgress progress{run.events, run.source_id, file_count, SteadyClock::now()};
    RETURN_IF_ERROR(run_step("Folder tracking", [&] {
      return folder_tracking_task(run.db, run.source_id, diff, progress);
    }));
  }
  diff = {};

  const int64_t duration_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count();
  std::optional<int64_t> generation;
  if (!run.refresh) generation = kFirstIndexGeneration;
  RETURN_IF_ERROR(run_step("Source-metadata update", [&]() -> Status {
    return 
        persistence::record_index_run(run.db, generation, duration_ms, run.source_id);
  }));

  if (bulk_indexes) RETURN_IF_ERROR(bulk_indexes->build());
  // A first index's names reached the trigram index in many segments, which every lookup reads.
  // Merged before the run reports its end: the source's slot stays taken until then, so a
  // refresh asked for at the end would otherwise wait for the merge too. A refresh adds few,
  // which FTS5's own merging keeps in check until the next start compacts them: compacting
  // after each of the start-up refreshes would rewrite the whole index once per source.
  if (!run.refresh) {
    if (auto compacted = persistence::compact_name_search(run.db); !compacted) {
      spdlog::error("name search not compacted: {}", compacted.error().message());
    }
  }
  report.progress(file_count, file_count, true);
  run.events.emit(models::kIndexingCompleteEvent,
                  Json(models::IndexingCompletePayload{run.source_id, file_count,
                                                       static_cast<uint64_t>(duration_ms)}));
  return file_count;
}

}  // namespace

Result<uint64_t> index_local_source(const IndexRun& run) {
  auto outcome = walk_and_record(run);
  // A run's chunks of walked entries were made on the walk's threads and freed on this one, and
  // the allocator keeps every thread's heap at its high-water mark: without this, a refresh of a
  // million files would leave over a hundred megabytes resident and unused until the next run.
  platform::return_free_memory();
  return outcome;
}

}  // namespace kendrivel::indexer
