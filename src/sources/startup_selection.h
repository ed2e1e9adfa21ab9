// Which local sources the start-up refresh re-reads: every local source that is not being
// removed, except one indexed so recently, compared with how long its last index took, that a
// new run would mostly repeat it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/source.h"

namespace kendrivel::sources {

struct StartupCandidate {
  int64_t id = 0;
  std::string path;
  std::vector<std::string> ignore_patterns;
  std::optional<int64_t> last_synced_at;          // whole Unix seconds
  std::optional<int64_t> last_index_duration_ms;  // milliseconds
};

// The local sources whose status is not "removing", in the order given.
std::vector<StartupCandidate> collect_startup_sources(const std::vector<models::Source>& sources);

// A run of at least 5 s that ended less than four run lengths ago is skipped. The arithmetic
// wraps as unsigned 64-bit, so an end time later than now never skips.
bool recently_indexed(const StartupCandidate& candidate, int64_t now_unix_seconds);

}  // namespace kendrivel::sources
