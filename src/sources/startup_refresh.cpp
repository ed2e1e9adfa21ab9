/*
 * Loads the sources, splits the local candidates into skipped and refreshed, and turns the results
 * into one summary. Skipped candidates are only watched; the others run on the pool while the
 * calling thread hands them out and then collects their futures. The refresher carries the actual
 * work as two callbacks, so the scheduling here knows nothing of indexing.
 */
#include "sources/startup_refresh.h"

#include <chrono>
#include <future>
#include <memory>
#include <semaphore>

#include <spdlog/spdlog.h>

#include "persistence/sources.h"
#include "sources/index_tasks.h"
#include "sources/local_indexing.h"
#include "util/expected_macros.h"

namespace kendrivel::sources {

Result<models::StartupSyncSummary> startup_sync(const persistence::Database& db,
                                                const StartupRefresher& refresher,
                                                BlockingPool& pool, const Clock& clock) {
  const auto started = std::chrono::steady_clock::now();
  const int64_t now = clock.now_unix_seconds();
  ASSIGN_OR_RETURN(auto sources, persistence::load_sources(db));
  const std::vector<StartupCandidate> candidates = collect_startup_sources(sources);
  models::StartupSyncSummary summary;
  if (candidates.empty()) return summary;

  std::vector<StartupCandidate> skipped;
  std::vector<StartupCandidate> refreshed;
  for (const StartupCandidate& candidate : candidates) {
    // True implies that both optionals hold a value, which the dereferences in the log call rely
    // on.
    if (recently_indexed(candidate, now)) {
      spdlog::info(
          "Skipping startup refresh for source {} (last indexed {}s ago, last duration {}ms)",
          candidate.id, now - *candidate.last_synced_at, *candidate.last_index_duration_ms);
      skipped.push_back(candidate);
    } else {
      refreshed.push_back(candidate);
    }
  }
  // Done before the refreshes are handed out, since that loop can block for as long as a whole run
  // takes.
  for (const StartupCandidate& candidate : skipped) refresher.watch(candidate);

  // Shared with the runs, each of which gives its permit back when it ends.
  auto limiter = std::make_shared<std::counting_semaphore<kStartupRefreshLimit>>(
      static_cast<std::ptrdiff_t>(kStartupRefreshLimit));
  std::vector<std::future<bool>> runs;
  for (const StartupCandidate& candidate : refreshed) {
    // Taken on the calling thread, so a fourth candidate waits here and occupies no pool thread.
    // The permit's destructor gives it back even when refresh throws; otherwise later acquires
    // could block for ever.
    limiter->acquire();
    runs.push_back(pool.submit([limiter, &refresher, candidate] {
      struct Permit {
        std::counting_semaphore<kStartupRefreshLimit>& limiter;
        ~Permit() { limiter.release(); }
      } permit{*limiter};
      return refresher.refresh(candidate);
    }));
  }
  for (std::future<bool>& run : runs) {
    // Stays false when get() rethrows, so a run that threw counts as failed and the remaining ones
    // are still collected.
    bool succeeded = false;
    try {
      succeeded = run.get();
    } catch (const std::exception& e) {
      spdlog::error("startup_sync: a refresh ended abnormally: {}", e.what());
    }
    ++(succeeded ? summary.sources_synced : summary.sources_failed);
  }
  summary.sources_skipped = skipped.size();
  summary.duration_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - started)
                                                  .count());
  return summary;
}

StartupRefresher local_startup_refresher(const SourceContext& context) {
  return {[context](const StartupCandidate& c) {
            return run_local_index_task(context, IndexTaskKind::kStartupRefresh,
                                        {c.id, c.path, c.ignore_patterns});
          },
          [context](const StartupCandidate& c) {
            (void)context.indexing.watcher().watch_source(c.id, c.path, c.ignore_patterns);
          }};
}

Result<models::StartupSyncSummary> startup_sync(const SourceContext& context) {
  // The temporary refresher lives until this call returns, which the runs need because they hold
  // it by reference.
  return startup_sync(context.db, local_startup_refresher(context), context.indexing.pool());
}

}  // namespace kendrivel::sources
