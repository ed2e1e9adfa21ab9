// Supervision of a directory walk that may hang inside the file system (a locked file, a drive
// gone offline, an unreachable share): the index run stops waiting once the walk has made no
// progress for the stall limit, cancels the walk and fails with a text that says why.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <optional>
#include <string>

#include "util/bounded_queue.h"
#include "util/cancellation.h"
#include "util/result.h"

namespace kendrivel::indexer {

// KENDRIVEL_WALK_STALL_SECS when it is a whole number above 0, else 180 s.
std::chrono::seconds walk_stall_limit();

// "Indexing stalled: no filesystem progress for {}s. ..."
std::string walk_stall_message(std::chrono::seconds limit);

// The walk's heartbeat: the walk adds to it for every unit of work it finishes (an entry, a
// folder, a chunk), so a slow but healthy walk keeps it moving.
using WalkProgress = std::atomic<uint64_t>;

// Tells a stalled walk from a busy one by watching its heartbeat.
class StallWatchdog {
 public:
  using SteadyClock = std::chrono::steady_clock;

  StallWatchdog(const WalkProgress& progress, std::chrono::milliseconds limit,
                std::chrono::milliseconds check_period = std::chrono::seconds(1));

  // The quiet time counts from now.
  void restart();
  // True when the heartbeat has not moved for the limit since it last moved or since restart.
  bool stalled();
  // When the next look at the heartbeat is due.
  SteadyClock::time_point next_check() const { return SteadyClock::now() + check_period_; }

  std::string message() const;

 private:
  const WalkProgress& progress_;
  const std::chrono::milliseconds limit_;
  const std::chrono::milliseconds check_period_;
  uint64_t last_seen_ = 0;
  SteadyClock::time_point last_moved_;
};

template <typename T>
struct WalkMessage {
  enum class Kind { kChunk, kEnd, kStalled };
  Kind kind;
  std::optional<T> chunk;  // set for kChunk
};

// Waits for the next chunk of a streaming walk. The quiet time counts from the start of this
// wait, so time the run spent writing the previous chunk is not held against the walk; chunks
// already queued come back at once. On a stall the walk's token is cancelled.
template <typename T>
WalkMessage<T> recv_walk_message(BoundedQueue<T>& chunks, StallWatchdog& watchdog,
                                 const CancellationToken& walk_token) {
  using Status = typename BoundedQueue<T>::Received::Status;
  watchdog.restart();
  for (;;) {
    auto received = chunks.receive_until(watchdog.next_check());
    if (received.status == Status::kItem) {
      return {WalkMessage<T>::Kind::kChunk, std::move(received.item)};
    }
    if (received.status == Status::kClosed) return {WalkMessage<T>::Kind::kEnd, std::nullopt};
    if (watchdog.stalled()) {
      walk_token.cancel();
      return {WalkMessage<T>::Kind::kStalled, std::nullopt};
    }
  }
}

// Waits for a collecting walk to end and passes its result through unchanged. Fails with the
// stall text (and cancels the walk) when the heartbeat stops for the limit, and with
// "Walk task failed: ..." when the walk ended abnormally. Looks at the heartbeat once per check
// period; the first look is at once.
template <typename T>
Result<T> check_walk_stall(std::future<Result<T>>& walk, StallWatchdog& watchdog,
                           const CancellationToken& walk_token) {
  watchdog.restart();
  for (;;) {
    if (watchdog.stalled()) {
      walk_token.cancel();
      return fail(watchdog.message());
    }
    if (walk.wait_until(watchdog.next_check()) != std::future_status::ready) continue;
    try {
      return walk.get();
    } catch (const std::exception& e) {
      return fail("Walk task failed: {}", e.what());
    }
  }
}

}  // namespace kendrivel::indexer
