/*
 * Syncs the remote sources one after another on a background thread. start launches loop, which
 * calls run_cycle when a tick is due and otherwise waits on the interval channel; run_cycle picks
 * the idle or failed sources and hands them to sync_one, which claims, runs and records. The
 * destructor reaches that thread through two shared members: stopping_, read between ticks and
 * between sources, and current_, the running sync's token, guarded by current_mutex_.
 */
#include "sources/sync_scheduler.h"

#include <spdlog/spdlog.h>

#include "models/event_names.h"
#include "models/event_payloads.h"
#include "net/redact.h"
#include "persistence/sources.h"

namespace kendrivel::sources {
namespace {

using Kind = RemoteSyncOutcome::Kind;
using models::SyncStatus;

constexpr uint64_t kShortestPeriodSeconds = 60;

std::string_view status_name(SyncStatus status) {
  switch (status) {
    case SyncStatus::kIdle:
      return "Idle";
    case SyncStatus::kSyncing:
      return "Syncing";
    case SyncStatus::kError:
      return "Error";
    case SyncStatus::kAuthRequired:
      return "AuthRequired";
    case SyncStatus::kDisconnected:
      return "Disconnected";
    case SyncStatus::kRemoving:
      return "Removing";
  }
  // Reached only by a value outside the enumerators above. The switch has no default, so a
  // compiler can warn when a new status lacks a case.
  return "Idle";
}

}  // namespace

SyncScheduler::SyncScheduler(RemoteSyncContext context, cloud::SyncIntervalReceiver interval,
                             std::chrono::seconds minute)
    : context_(std::move(context)), interval_(std::move(interval)), minute_(minute) {}

std::chrono::seconds SyncScheduler::period(uint64_t interval_seconds) const {
  // A stored 0 (or an overflowed product) would make a timer without a period.
  const uint64_t seconds = std::max(interval_seconds, kShortestPeriodSeconds);
  // The floor is applied before the scaling, so a shortened minute can bring the period below 60
  // seconds: an interval of 900 with a 2-second minute gives 900 * 2 / 60 = 30 seconds.
  return std::chrono::seconds(seconds * static_cast<uint64_t>(minute_.count()) / 60);
}

SyncScheduler::~SyncScheduler() {
  // Set before the cancel, so that when the cancelled run returns, run_cycle sees the flag and
  // does not go on to the next source.
  stopping_ = true;
  {
    MutexLock lock(current_mutex_);
    if (current_) current_->cancel();
  }
  // Not joinable if start was never called. Otherwise the join must come before the members go,
  // since the loop uses them.
  if (thread_.joinable()) thread_.join();
}

void SyncScheduler::start() {
  // The exchange tests and sets in one step, so two callers at once cannot both start a thread.
  // The flag is not cleared again: a scheduler starts once in its life.
  if (running_.exchange(true)) {
    spdlog::warn("SyncScheduler: Already running, ignoring start request");
    return;
  }
  spdlog::info("SyncScheduler: Starting background sync ({} minute interval)",
               interval_.current() / 60);
  thread_ = std::thread([this] { loop(); });
}

void SyncScheduler::loop() {
  using Clock = std::chrono::steady_clock;
  auto current_period = period(interval_.current());
  Clock::time_point next_tick = Clock::now();  // the first cycle comes at once
  while (!stopping_) {
    const auto now = Clock::now();
    // next_tick moves on from the time it was due, not from now. With a 60-second period, a cycle
    // begun at 0 that lasts 150 seconds is followed at once by the ticks of 60 and 120; if those
    // are short, the next comes at 180.
    if (now >= next_tick) {
      // Ticks that fell due during a long cycle follow one another until caught up.
      next_tick += current_period;
      spdlog::debug("SyncScheduler: Running scheduled sync for all cloud sources");
      run_cycle();
      continue;
    }
    // Short slices, so that the destructor's stop is seen soon.
    const auto slice = std::min<Clock::duration>(next_tick - now, std::chrono::milliseconds(200));
    // This wait is also the loop's sleep: no value means the slice ran out, and the loop looks at
    // the flag and the clock again.
    if (auto changed =
            interval_.wait_changed(std::chrono::duration_cast<std::chrono::milliseconds>(slice))) {
      spdlog::info("SyncScheduler: Interval changed to {} minutes", *changed / 60);
      current_period = period(*changed);
      // Drops what was left of the old period, so the new one counts from the change.
      next_tick = Clock::now();
    }
  }
}

void SyncScheduler::run_cycle() {
  auto sources = persistence::load_sources(context_.db);
  // Only this cycle is lost; the loop loads the sources again at its next tick.
  if (!sources) {
    spdlog::error("SyncScheduler: Failed to get sources: {}", sources.error().message());
    return;
  }
  bool any = false;
  for (const models::Source& source : *sources) {
    if (stopping_) return;
    if (source.kind() == models::SourceKind::kLocal) continue;
    // Set before the status check, so a remote source that is skipped still counts and the closing
    // message means there are none.
    any = true;
    // A failed run is tried again each period; a source waiting for sign-in waits for the user.
    if (source.sync_status != SyncStatus::kIdle && source.sync_status != SyncStatus::kError) {
      spdlog::debug("SyncScheduler: Skipping {} (status: {})", source.name,
                    status_name(source.sync_status));
      continue;
    }
    auto kind = context_.runners->find(source.kind());
    if (!kind) continue;
    sync_one(source, *kind);
  }
  if (!any) spdlog::debug("SyncScheduler: No remote sources to sync");
}

// The claim comes first, so that the early returns leave no token to unregister. After it, the
// token is registered and published in current_, the run blocks this thread until it ends, and the
// outcome is recorded.
void SyncScheduler::sync_one(const models::Source& source, const RemoteSyncKind& kind) {
  const bool network = source.kind() == models::SourceKind::kNetwork;
  const std::string_view label = network ? "network sync" : "sync";
  spdlog::info("SyncScheduler: Starting {} for {}", label, source.name);
  // The status loaded at the start of the cycle may be stale: a command may have started a run
  // since. The conditional claim takes the source only while it is still idle or failed.
  auto claim = persistence::claim_source_for_sync(context_.db, source.id,
                                                  persistence::SyncClaimRule::kIdleOrFailed);
  if (!claim) {
    spdlog::error("SyncScheduler: Failed to update status for {}: {}", source.name,
                  claim.error().message());
    return;
  }
  if (*claim != persistence::SyncClaim::kClaimed) {
    spdlog::debug("SyncScheduler: Skipping {} (busy or waiting for sign-in)", source.name);
    return;
  }
  const CancellationToken token = context_.registry.register_task(source.id);
  {
    // Held for the assignment only. If it were held during the run, the destructor would wait here
    // for the run's end instead of cancelling it.
    MutexLock lock(current_mutex_);
    current_ = token;
  }
  const RemoteSyncOutcome outcome = kind.run(source, token);
  {
    MutexLock lock(current_mutex_);
    current_.reset();
  }
  const int64_t id = source.id;
  const std::string_view what = network ? "Network sync" : "Sync";
  switch (outcome.kind) {
    case Kind::kCompleted:
      spdlog::info("SyncScheduler: Completed {} for {} ({} added, {} updated, {} deleted)", label,
                   source.name, outcome.stats.files_added, outcome.stats.files_updated,
                   outcome.stats.files_deleted);
      break;
    case Kind::kCancelled:
      (void)persistence::set_sync_outcome_status(context_.db, id, SyncStatus::kIdle);
      context_.events->emit(models::kCloudSyncCancelledEvent, models::CloudSyncCancelled{id});
      spdlog::info("SyncScheduler: {} cancelled for {}", what, source.name);
      break;
    case Kind::kTimedOut:
      (void)persistence::set_sync_outcome_status(context_.db, id, SyncStatus::kIdle);
      // A timeout is announced as a completion, not an error, and the source is left idle so that
      // the next cycle may claim it again.
      context_.events->emit(models::kCloudSyncCompletedEvent, models::CloudSyncCompleted{id});
      spdlog::warn("SyncScheduler: Sync timed out for {}, will resume next cycle", source.name);
      break;
    case Kind::kFailed:
      (void)persistence::set_sync_outcome_status(context_.db, id, outcome.failed_status,
                                                 outcome.error);
      // The status and the error text are stored either way; the flag decides only about the
      // event.
      if (outcome.needs_announcing) {
        context_.events->emit(models::kCloudSyncErrorEvent,
                              models::CloudSyncError{id, outcome.error});
      }
      spdlog::error("SyncScheduler: {} failed for {}: {}", what, source.name,
                    net::redact_urls(outcome.error));
      break;
  }
  // The cases above break rather than return, so the run leaves the registry whatever its outcome,
  // and only after that was handled.
  context_.registry.unregister(id, token);
}

}  // namespace kendrivel::sources
