// The periodic synchronisation of remote sources: from start-up until the process ends, one
// cycle at once and then one per interval, every idle cloud and network source in turn (and
// every one whose last run failed, so that a passing fault heals by itself) through the runner
// its kind registered (RemoteSyncRunners). A new interval from the settings starts a cycle at
// once and sets the new period. Outcomes are recorded and announced as a run started
// by the user would be. The test mode may shorten the scheduler's minute, so that its periods
// pass within a test.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "cloud/sync_interval.h"
#include "sources/remote_sync.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel::sources {

class SyncScheduler {
 public:
  // The interval's values are seconds of which sixty make a minute; `minute` is how long such
  // a minute lasts (a whole minute but in the test mode).
  SyncScheduler(RemoteSyncContext context, cloud::SyncIntervalReceiver interval,
                std::chrono::seconds minute = std::chrono::minutes(1));
  // Stops the loop after the run in progress (cancelled through the registry) has ended.
  ~SyncScheduler();
  SyncScheduler(const SyncScheduler&) = delete;
  SyncScheduler& operator=(const SyncScheduler&) = delete;

  // Starts the loop (the start-up has already freed sources an earlier process left
  // "syncing"). A second call only logs.
  void start();

  // One cycle over the sources, as the loop runs it.
  void run_cycle();

 private:
  void loop();
  // The timer's period for an interval value.
  std::chrono::seconds period(uint64_t interval_seconds) const;
  void sync_one(const models::Source& source, const RemoteSyncKind& kind);

  RemoteSyncContext context_;
  cloud::SyncIntervalReceiver interval_;
  const std::chrono::seconds minute_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  Mutex current_mutex_;                                                  // guards current_
  std::optional<CancellationToken> current_ GUARDED_BY(current_mutex_);  // the run in progress
  // The scheduler waits on its interval channel for the life of the process, so it has a thread
  // of its own rather than holding a pool thread.
  std::thread thread_;
};

}  // namespace kendrivel::sources
