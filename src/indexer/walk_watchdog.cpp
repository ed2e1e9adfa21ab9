/*
 * Detects a hung walk by comparing its heartbeat counter with the value last seen: any change
 * restarts the quiet time, and only limit_ without a change counts as a stall.
 */
#include "indexer/walk_watchdog.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/env.h"

namespace kendrivel::indexer {

std::chrono::seconds walk_stall_limit() {
  constexpr uint64_t kDefaultSeconds = 180;
  // About 31 years: larger limits would overflow clock arithmetic and mean "never" anyway.
  constexpr uint64_t kLongestSeconds = 1'000'000'000;
  uint64_t seconds = env_positive_integer("KENDRIVEL_WALK_STALL_SECS").value_or(kDefaultSeconds);
  return std::chrono::seconds(std::min(seconds, kLongestSeconds));
}

std::string walk_stall_message(std::chrono::seconds limit) {
  return fmt::format(
      "Indexing stalled: no filesystem progress for {}s. A file or folder under this source may "
      "be locked, offline, or inaccessible.",
      limit.count());
}

StallWatchdog::StallWatchdog(const WalkProgress& progress, std::chrono::milliseconds limit,
                             std::chrono::milliseconds check_period)
    : progress_(progress), limit_(limit), check_period_(check_period) {
  restart();
}

void StallWatchdog::restart() {
  last_seen_ = progress_.load(std::memory_order_relaxed);
  last_moved_ = SteadyClock::now();
}

bool StallWatchdog::stalled() {
  auto now = SteadyClock::now();
  uint64_t seen = progress_.load(std::memory_order_relaxed);
  // Movement is dated by the look that notices it, not by the move itself, so with looks a second
  // apart a stall may be reported about a second late.
  if (seen != last_seen_) {
    last_seen_ = seen;
    last_moved_ = now;
    return false;
  }
  return now - last_moved_ >= limit_;
}

std::string StallWatchdog::message() const {
  // The cast drops fractions: a limit of 1500 ms reads as 1s in the text.
  return walk_stall_message(std::chrono::duration_cast<std::chrono::seconds>(limit_));
}

}  // namespace kendrivel::indexer
