// Synchronisation runs of remote sources, whoever starts them (the scheduler, a source command,
// a newly connected account): the one seam through which each kind of remote source plugs its
// engine in (`RemoteSyncRunners`, one entry per source kind), the claim of a source for a run,
// the background task that runs it and records its outcome, and the commands that start and
// cancel a run on demand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/accounts.h"
#include "cloud/sync_registry.h"
#include "models/source.h"
#include "persistence/store.h"
#include "sources/sync_loop.h"
#include "util/cancellation.h"
#include "util/event_sink.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/task_runner.h"
#include "util/thread_annotations.h"

namespace kendrivel::sources {

// What one source kind gives the scheduler and the commands.
struct RemoteSyncKind {
  // Names the kind in the scheduler's log lines: "sync" or "network sync".
  std::string label = "sync";
  // Starting refusal of sync_source before the source is claimed (an unknown protocol, …);
  // empty: none.
  std::function<Status(const models::Source&)> check{};
  // One run. The source has been claimed ("syncing") and `token` registered; the runner emits
  // "cloud-sync-started", "cloud-sync-progress" and "cloud-sync-completed" and, on success,
  // records the run's end (cursor, time, status idle) itself.
  std::function<RemoteSyncOutcome(const models::Source&, const CancellationToken&)> run;
};

// The registration point: one entry per source kind. Cloud sources are registered at start-up
// by register_cloud_sync; network sources by the network source service.
class RemoteSyncRunners {
 public:
  void register_kind(models::SourceKind kind, RemoteSyncKind runner);
  std::optional<RemoteSyncKind> find(models::SourceKind kind) const;

 private:
  mutable Mutex mutex_;  // guards kinds_
  std::map<models::SourceKind, RemoteSyncKind> kinds_ GUARDED_BY(mutex_);
};

// The cloud sources' runner: sync_cloud_source with its events into `events`.
RemoteSyncKind cloud_sync_kind(persistence::Database db, std::shared_ptr<EventSink> events,
                               std::function<void(bool)> set_tray_syncing = {},
                               SyncWaiter* waiter = nullptr);

// The handles of the remote source services, from the source services' context.
struct RemoteSyncContext {
  persistence::Database db;
  std::shared_ptr<EventSink> events;
  TaskRunner& tasks;
  mutable cloud::SyncCancellationRegistry registry;  // a handle: copies share one map
  std::shared_ptr<RemoteSyncRunners> runners;
};

// Who started a run: each starter records the outcome in its own words.
enum class RemoteSyncStarter { kSyncNow, kRefresh, kFullResync, kPatternResync, kAccountConnected };

// A source claimed for a run ("syncing"), with the runner of its kind.
struct ClaimedSync {
  models::Source source;
  RemoteSyncKind runner;
};

// Registers the claimed source's run and posts it; the task records the outcome as the starter
// does, runs `after_run` whatever the outcome (the pattern re-sync puts tags and labels back
// there, on whatever rows the run wrote) and unregisters the run.
void start_remote_sync_task(const RemoteSyncContext& context, ClaimedSync claimed,
                            RemoteSyncStarter starter, std::function<void()> after_run = {});

// `sync_source`: refuses local sources ("Cannot sync a local source"), a run in progress ("Sync
// already in progress") and a source being removed; otherwise claims the source and answers
// once its run is posted.
Status sync_source(const RemoteSyncContext& context, int64_t source_id);

// Claims a remote source for a run that the user asked for, with the refusals of sync_source.
Result<ClaimedSync> claim_for_sync(const RemoteSyncContext& context, int64_t source_id);

// Connects a OneDrive or Dropbox account as a source (or brings its disconnected source back)
// and starts the source's first synchronisation; answers the source as connected.
Result<models::Source> connect_cloud_source(models::CloudProvider provider,
                                            const cloud::AccountContext& account,
                                            const RemoteSyncContext& context);

// `cancel_sync`: true when a run was cancelled, or a stale "syncing" was set back to idle.
bool cancel_sync(const RemoteSyncContext& context, int64_t source_id);

}  // namespace kendrivel::sources
