/*
 * Carries a remote synchronisation from its claim to its recorded outcome. claim_for_sync finds
 * the runner and marks the row "syncing", start_remote_sync_task registers a cancellation token
 * and posts the run, and record_outcome turns the result into a status, an event and a log line.
 * The claim has to come first, since the task does not test the source again. Copies of the
 * context share one registry, which is how cancel_sync reaches a run posted elsewhere.
 */
#include "sources/remote_sync.h"

#include <spdlog/spdlog.h>

#include "models/event_names.h"
#include "models/event_payloads.h"
#include "persistence/sources.h"
#include "util/expected_macros.h"

namespace kendrivel::sources {
namespace {

using Kind = RemoteSyncOutcome::Kind;
using models::SyncStatus;

// The log lines and events of one starter's outcome table.
struct OutcomeWords {
  bool network = false;
  RemoteSyncStarter starter;

  // A quiet run still has its status stored when it does not complete, but sends no events and
  // logs nothing from here.
  bool quiet() const { return starter == RemoteSyncStarter::kPatternResync; }
  bool names_source() const {
    return starter == RemoteSyncStarter::kSyncNow ||
           starter == RemoteSyncStarter::kAccountConnected;
  }
};

// Stores the status before it emits, so that a listener who reads the source on the event can find
// the new state. A failed status write is dropped, as the background task has no caller to tell.
void record_outcome(const RemoteSyncContext& context, const models::Source& source,
                    const OutcomeWords& words, const RemoteSyncOutcome& outcome) {
  const int64_t id = source.id;
  const std::string_view prefix = words.network ? "Network sync" : "Sync";
  switch (outcome.kind) {
    // No status or event here: the runner has recorded a successful end itself. A full re-sync
    // that added 3 files and updated 1 logs "Full resync completed: 3 added, 1 updated, 0
    // deleted".
    case Kind::kCompleted: {
      const SyncStats& s = outcome.stats;
      if (words.quiet()) {
        return;
      } else if (words.names_source()) {
        spdlog::info("{} completed for {}: {} added, {} updated, {} deleted", prefix, source.name,
                     s.files_added, s.files_updated, s.files_deleted);
      } else {
        spdlog::info("{} completed: {} added, {} updated, {} deleted",
                     words.starter == RemoteSyncStarter::kFullResync ? "Full resync" : "Sync",
                     s.files_added, s.files_updated, s.files_deleted);
      }
      return;
    }
    // Idle again, so that the next claim is not refused as already syncing.
    case Kind::kTimedOut:
      (void)persistence::set_sync_outcome_status(context.db, id, SyncStatus::kIdle);
      if (words.quiet()) return;
      if (words.names_source()) {
        // For these two starters a timeout is announced as a completion; a refresh or full re-sync
        // that times out is just logged.
        context.events->emit(models::kCloudSyncCompletedEvent, models::CloudSyncCompleted{id});
        spdlog::warn("Sync timed out for {}, will resume next sync", source.name);
      } else {
        spdlog::warn("{} timed out for source {}, will resume next sync",
                     words.starter == RemoteSyncStarter::kFullResync ? "Full resync" : "Sync", id);
      }
      return;
    case Kind::kCancelled:
      (void)persistence::set_sync_outcome_status(context.db, id, SyncStatus::kIdle);
      if (words.quiet()) return;
      context.events->emit(models::kCloudSyncCancelledEvent, models::CloudSyncCancelled{id});
      if (words.names_source()) spdlog::info("{} cancelled for {}", prefix, source.name);
      return;
    // The runner chooses the status a failure leaves behind and says whether the error event still
    // has to be sent.
    case Kind::kFailed:
      (void)persistence::set_sync_outcome_status(context.db, id, outcome.failed_status,
                                                 outcome.error);
      if (words.quiet()) return;
      if (outcome.needs_announcing) {
        context.events->emit(models::kCloudSyncErrorEvent,
                             models::CloudSyncError{id, outcome.error});
      }
      if (words.names_source())
        spdlog::error("{} failed for {}: {}", prefix, source.name, outcome.error);
      return;
  }
}

}  // namespace

// A second registration for the same kind replaces the first.
void RemoteSyncRunners::register_kind(models::SourceKind kind, RemoteSyncKind runner) {
  MutexLock lock(mutex_);
  kinds_[kind] = std::move(runner);
}

// Answers a copy, so the runner is used without the lock, and a later registration does not change
// a run already claimed.
std::optional<RemoteSyncKind> RemoteSyncRunners::find(models::SourceKind kind) const {
  MutexLock lock(mutex_);
  auto found = kinds_.find(kind);
  if (found == kinds_.end()) return std::nullopt;
  return found->second;
}

// The runner owns its handles but keeps `waiter` as a bare pointer, which must outlive it; null
// selects the real waiter.
RemoteSyncKind cloud_sync_kind(persistence::Database db, std::shared_ptr<EventSink> events,
                               std::function<void(bool)> set_tray_syncing, SyncWaiter* waiter) {
  RemoteSyncKind kind;
  kind.label = "sync";
  kind.run = [db = std::move(db), events = std::move(events), tray = std::move(set_tray_syncing),
              waiter](const models::Source& source, const CancellationToken& token) {
    const SyncEnvironment env{db, *events, waiter ? *waiter : real_sync_waiter(), tray};
    return sync_cloud_source(env, source, token);
  };
  return kind;
}

void start_remote_sync_task(const RemoteSyncContext& context, ClaimedSync claimed,
                            RemoteSyncStarter starter, std::function<void()> after_run) {
  // Registered before the task is posted, so that a cancellation arriving while it still queues
  // finds the token.
  CancellationToken token = context.registry.register_task(claimed.source.id);
  // The context is captured by value, yet its `tasks` member is a reference: the task runner must
  // outlive the posted work.
  context.tasks.post([context, claimed = std::move(claimed), starter, token,
                      after_run = std::move(after_run)] {
    const models::Source& source = claimed.source;
    const OutcomeWords words{source.kind() == models::SourceKind::kNetwork, starter};
    // The run takes place inside this call's argument, so its outcome is recorded before after_run
    // starts.
    record_outcome(context, source, words, claimed.runner.run(source, token));
    if (after_run) after_run();
    // A run that a newer registration replaced leaves the newer entry in place.
    context.registry.unregister(source.id, token);
  });
}

Result<ClaimedSync> claim_for_sync(const RemoteSyncContext& context, int64_t source_id) {
  ASSIGN_OR_RETURN(auto found, persistence::get_source(context.db, source_id));
  if (!found) return fail(ErrorCode::kNotFound, persistence::kSourceNotFound);
  if (found->kind() == models::SourceKind::kLocal) {
    return fail(ErrorCode::kInvalidArgument, "Cannot sync a local source");
  }
  // Start-up registers a runner for each remote kind; only a context built without one lacks it.
  auto runner = context.runners->find(found->kind());
  if (!runner) {
    return fail(ErrorCode::kInternal, "No synchronisation runner is registered for {} sources",
                models::source_kind_text(found->kind()));
  }
  // An early answer from the row as read; the claim below decides when two starters both saw it
  // idle.
  if (found->sync_status == SyncStatus::kSyncing) {
    return fail(ErrorCode::kAlreadyExists, "Sync already in progress");
  }
  // Checked before the claim, so that a refusal leaves the stored status untouched.
  if (runner->check) RETURN_IF_ERROR(runner->check(*found));
  ASSIGN_OR_RETURN(auto claim, persistence::claim_source_for_sync(
                                   context.db, source_id, persistence::SyncClaimRule::kNotBusy));
  // The row may have changed since it was read, so the claim can report a missing or busy source
  // that passed the tests above.
  switch (claim) {
    case persistence::SyncClaim::kClaimed:
      break;
    case persistence::SyncClaim::kNoSource:
      return fail(ErrorCode::kNotFound, persistence::kSourceNotFound);
    case persistence::SyncClaim::kAlreadySyncing:
      return fail(ErrorCode::kAlreadyExists, "Sync already in progress");
    case persistence::SyncClaim::kRemoving:
    case persistence::SyncClaim::kNotIdle:
      return fail(ErrorCode::kFailedPrecondition, "Source is being removed");
  }
  // The copy was read before the claim and is brought in line with the row by hand.
  found->sync_status = SyncStatus::kSyncing;
  return ClaimedSync{std::move(*found), std::move(*runner)};
}

Status sync_source(const RemoteSyncContext& context, int64_t source_id) {
  ASSIGN_OR_RETURN(auto claimed, claim_for_sync(context, source_id));
  start_remote_sync_task(context, std::move(claimed), RemoteSyncStarter::kSyncNow);
  return {};
}

Result<models::Source> connect_cloud_source(models::CloudProvider provider,
                                            const cloud::AccountContext& account,
                                            const RemoteSyncContext& context) {
  ASSIGN_OR_RETURN(auto source, cloud::connect_cloud_account(provider, account));
  // The account stays connected when its first run is refused: the refusal is logged and the
  // source is still answered.
  if (auto claimed = claim_for_sync(context, source.id); claimed) {
    start_remote_sync_task(context, std::move(*claimed), RemoteSyncStarter::kAccountConnected);
  } else {
    spdlog::warn("First sync of {} not started: {}", source.name, claimed.error().message());
  }
  return source;
}

bool cancel_sync(const RemoteSyncContext& context, int64_t source_id) {
  // A registered run records its own cancellation, so nothing more is done for it here.
  if (context.registry.cancel(source_id)) return true;
  auto source = persistence::get_source(context.db, source_id);
  // With no registered run, a row still marked "syncing" has no task to reset it, so the status
  // and event follow here. A failed read, a missing source or another status answers false.
  if (!source || !*source || (*source)->sync_status != SyncStatus::kSyncing) return false;
  (void)persistence::set_sync_status(context.db, source_id, SyncStatus::kIdle);
  context.events->emit(models::kCloudSyncCancelledEvent, models::CloudSyncCancelled{source_id});
  return true;
}

}  // namespace kendrivel::sources
