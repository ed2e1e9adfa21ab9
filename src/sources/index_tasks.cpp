#include "sources/index_tasks.h"

#include <future>

#include <spdlog/spdlog.h>

#include "indexer/source_counts.h"
#include "indexer/source_sync.h"
#include "models/event_names.h"
#include "models/event_payloads.h"
#include "persistence/color_labels.h"
#include "persistence/counts.h"
#include "persistence/sources.h"
#include "persistence/tags.h"
#include "sources/kept_assignments.h"
#include "sources/local_indexing.h"

namespace kendrivel::sources {
namespace {

struct TaskTraits {
  bool refresh_mode;
  bool keeps_assignments;   // the source's tags and labels are put back by path after the run
  const char* failure_log;  // followed by "{id}: {text}"
  bool progress_after_failure;
};

TaskTraits traits_of(IndexTaskKind kind) {
  switch (kind) {
    case IndexTaskKind::kFirstIndex:
      return {false, false, "Background indexing failed for source", true};
    // The rows are kept through a pattern change (only the excluded ones went), so the run
    // that follows is a refresh: it adds what is no longer excluded and keeps every other row
    // with its tags and colour labels, whatever happens to the run.
    case IndexTaskKind::kPatternReindex:
      return {true, true, "Background indexing failed for source", true};
    case IndexTaskKind::kRefresh:
      return {true, false, "Background refresh failed for source", true};
    case IndexTaskKind::kResync:
      return {true, true, "Background resync failed for source", true};
    case IndexTaskKind::kStartupRefresh:
      return {true, false, "Startup refresh failed for source", false};
  }
  return {true, false, "Background refresh failed for source", true};
}

void emit_final_progress(const SourceContext& context, int64_t source_id,
                         std::optional<std::string> error) {
  auto stored = persistence::with_reader_source_file_count_text(context.db, source_id);
  models::IndexingProgress progress;
  progress.source_id = source_id;
  progress.files_discovered = stored ? static_cast<uint64_t>(std::max<int64_t>(*stored, 0)) : 0;
  progress.is_complete = true;
  progress.error = std::move(error);
  context.events->emit(models::kIndexingProgressEvent, progress);
}

// A source removed before its run got its slot: the removal found no run to cancel, and rows
// written now would land among (or after) the ones it deletes.
bool being_removed(const persistence::Database& db, int64_t source_id) {
  auto source = persistence::get_source(db, source_id);
  if (!source) return false;  // the run meets the same failure and reports it
  return !*source || (*source)->sync_status == models::SyncStatus::kRemoving;
}

}  // namespace

bool run_local_index_task(const SourceContext& context, IndexTaskKind kind,
                          const LocalIndexJob& job) {
  const CatalogueRunNotice notice(context.search);
  const TaskTraits traits = traits_of(kind);
  LocalIndexing& indexing = context.indexing;
  if (kind == IndexTaskKind::kStartupRefresh) indexing.tasks().cancel(job.source_id);
  const CancellationToken token = indexing.tasks().register_task(job.source_id);
  // The older run was cancelled by the registration; wait until it has stopped writing.
  const SourceRunSlots::Claim slot = indexing.run_slots().acquire(job.source_id);
  const bool removed = being_removed(context.db, job.source_id);
  if (kind == IndexTaskKind::kStartupRefresh && !removed) {
    (void)persistence::set_sync_status(context.db, job.source_id, models::SyncStatus::kIdle);
  }

  std::optional<KeptAssignments> kept;
  if (traits.keeps_assignments && !removed) kept.emplace(context.db, job.source_id);

  const auto watch = [&] {
    (void)indexing.watcher().watch_source(job.source_id, job.root, job.ignore_patterns);
  };
  // A new source's watch reads every folder of its tree again, seconds for a large one: made
  // beside the end of its first index rather than after it, while the run still holds the
  // source's slot, so that a refresh asked for at its end does not wait for it either. A
  // first index that fails leaves no watch, as before.
  std::future<void> watching;
  indexer::IndexRun run{*context.events, context.db,         indexing.pool(),
                        job.source_id,   job.root,           job.ignore_patterns,
                        token,           traits.refresh_mode};
  if (kind == IndexTaskKind::kFirstIndex) {
    run.walked = [&] { watching = std::async(std::launch::async, watch); };
  }
  Result<uint64_t> outcome =
      removed ? Result<uint64_t>(fail(ErrorCode::kCancelled, indexer::kCancelled))
              : indexer::index_local_source(run);
  if (watching.valid()) {
    watching.wait();
    if (!outcome) indexing.watcher().unwatch_source(job.source_id);
  }
  indexing.tasks().unregister(job.source_id, token);
  if (kept) kept->reapply();
  indexer::emit_source_count(*context.events, context.db, job.source_id);

  if (outcome) {
    if (!watching.valid()) watch();
    return true;
  }
  if (outcome.error().code() == ErrorCode::kCancelled) {
    emit_final_progress(context, job.source_id, std::nullopt);
    return false;
  }
  const std::string& text = outcome.error().message();
  spdlog::error("{} {}: {}", traits.failure_log, job.source_id, text);
  (void)persistence::set_sync_status(context.db, job.source_id, models::SyncStatus::kError);
  if (traits.progress_after_failure) emit_final_progress(context, job.source_id, text);
  return false;
}

CatalogueRunNotice::CatalogueRunNotice(const search::SearchOrchestrator& search) : search_(search) {
  search_.catalogue_run_started();
}

CatalogueRunNotice::~CatalogueRunNotice() { search_.catalogue_run_ended(); }

void start_local_index_task(const SourceContext& context, IndexTaskKind kind, LocalIndexJob job) {
  // From now on, while the task waits for the pool and its slot as well.
  auto notice = std::make_shared<const CatalogueRunNotice>(context.search);
  context.indexing.pool().post(
      [context, kind, job = std::move(job), notice] { run_local_index_task(context, kind, job); });
}

}  // namespace kendrivel::sources
