/*
 * Picks the start-up candidates from the loaded sources and decides, from a candidate's last run,
 * whether it can be skipped.
 */
#include "sources/startup_selection.h"

namespace kendrivel::sources {

std::vector<StartupCandidate> collect_startup_sources(const std::vector<models::Source>& sources) {
  std::vector<StartupCandidate> candidates;
  for (const models::Source& source : sources) {
    const models::LocalDetails* local = source.local();
    if (local == nullptr || source.sync_status == models::SyncStatus::kRemoving) continue;
    candidates.push_back({source.id, local->path, source.ignore_patterns, source.last_synced_at,
                          local->last_index_duration_ms});
  }
  return candidates;
}

bool recently_indexed(const StartupCandidate& candidate, int64_t now_unix_seconds) {
  // Without both values there is nothing to compare, so the source is refreshed.
  if (!candidate.last_synced_at || !candidate.last_index_duration_ms) return false;
  const uint64_t duration = static_cast<uint64_t>(*candidate.last_index_duration_ms);
  if (duration < 5000) return false;
  const uint64_t age =
      static_cast<uint64_t>(now_unix_seconds) - static_cast<uint64_t>(*candidate.last_synced_at);
  // Seconds against milliseconds: after a 5000 ms run the bound is 20000, so an age of 19 s skips
  // and 20 s refreshes.
  return age * 1000 < 4 * duration;
}

}  // namespace kendrivel::sources
