// The start-up refresh: every local source that is not being removed is re-read, at most three
// at a time, except those indexed so recently that they are only watched again; the reply comes
// when every refresh has ended.
#pragma once

#include <functional>

#include "models/replies.h"
#include "persistence/store.h"
#include "sources/startup_selection.h"
#include "util/clock.h"
#include "util/result.h"

namespace kendrivel::sources {

inline constexpr size_t kStartupRefreshLimit = 3;

// How one candidate is refreshed (to the end of its run; true on success) and watched again.
struct StartupRefresher {
  std::function<bool(const StartupCandidate&)> refresh;
  std::function<void(const StartupCandidate&)> watch;
};

// Fails only when the sources cannot be read; nothing is refreshed or watched then.
Result<models::StartupSyncSummary> startup_sync(const persistence::Database& db,
                                                const StartupRefresher& refresher,
                                                const Clock& clock = system_clock());

}  // namespace kendrivel::sources
