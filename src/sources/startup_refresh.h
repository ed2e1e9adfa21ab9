// The start-up refresh: every local source that is not being removed is re-read, at most three
// at a time, except those indexed so recently that they are only watched again; the reply comes
// when every refresh has ended.
#pragma once

#include <functional>

#include "models/replies.h"
#include "persistence/store.h"
#include "sources/local_sources.h"
#include "sources/startup_selection.h"
#include "util/blocking_pool.h"
#include "util/clock.h"
#include "util/result.h"

namespace kendrivel::sources {

inline constexpr size_t kStartupRefreshLimit = 3;

// How one candidate is refreshed (to the end of its run; true on success) and watched again.
struct StartupRefresher {
  std::function<bool(const StartupCandidate&)> refresh;
  std::function<void(const StartupCandidate&)> watch;
};

// The refresher of the application: a start-up refresh task per candidate, a new watch for the
// skipped ones.
StartupRefresher local_startup_refresher(const SourceContext& context);

// Runs the refreshes on the pool. Fails only when the sources cannot be read; nothing is
// refreshed or watched then.
Result<models::StartupSyncSummary> startup_sync(const persistence::Database& db,
                                                const StartupRefresher& refresher,
                                                BlockingPool& pool,
                                                const Clock& clock = system_clock());

// startup_sync with the application's refresher and pool.
Result<models::StartupSyncSummary> startup_sync(const SourceContext& context);

}  // namespace kendrivel::sources
