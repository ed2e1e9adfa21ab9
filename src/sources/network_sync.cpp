/*
 * Runs network synchronisations and settles what is left after them. There are two ways in, both
 * ending in sync_network_source: start_network_sync posts a run with a connector its caller
 * already holds, while network_sync_kind packs a check and a run that looks the connector up by
 * protocol. Only the posted run records an unfinished status, logs the outcome and drops its
 * cancellation entry here; run_network_sync just returns its outcome to the caller.
 */
#include "sources/network_sync.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "models/event_names.h"
#include "models/event_payloads.h"
#include "net/redact.h"
#include "network/network_source.h"
#include "persistence/sources.h"

namespace kendrivel::sources {

namespace {

void log_outcome(const models::Source& source, const RemoteSyncOutcome& outcome) {
  using Kind = RemoteSyncOutcome::Kind;
  switch (outcome.kind) {
    case Kind::kCompleted:
      spdlog::info("Network sync completed for {}: {} added, {} updated, {} deleted", source.name,
                   outcome.stats.files_added, outcome.stats.files_updated,
                   outcome.stats.files_deleted);
      return;
    case Kind::kCancelled:
      spdlog::info("Network sync cancelled for {}", source.name);
      return;
    case Kind::kTimedOut:
      spdlog::warn("Network sync timed out for {}, will resume next sync", source.name);
      return;
    case Kind::kFailed:
      // Error text may quote URLs, so it passes through redact_urls before it reaches the log.
      spdlog::error("Network sync failed for {}: {}", source.name, net::redact_urls(outcome.error));
      return;
  }
}

// The status after a run that did not complete. A run cancelled because its source is being
// removed or disconnected leaves that status alone.
void record_unfinished(EventSink& events, const persistence::Database& db,
                       const models::Source& source, const RemoteSyncOutcome& outcome) {
  using Kind = RemoteSyncOutcome::Kind;
  if (outcome.kind == Kind::kCompleted) return;
  // A failure is recorded whatever the status is now. The other outcomes need a fresh read,
  // because `source` is a snapshot from the start of the run; if the row is gone, unreadable or no
  // longer syncing, nothing is written and no event is sent.
  if (outcome.kind != Kind::kFailed) {
    auto current = persistence::get_source(db, source.id);
    if (!current || !*current || (*current)->sync_status != models::SyncStatus::kSyncing) return;
  }
  // For example, a timeout gives kIdle with no error text and no event, a cancellation gives kIdle
  // plus the event below, and a failure gives the outcome's own status with its text.
  const auto status =
      outcome.kind == Kind::kFailed ? outcome.failed_status : models::SyncStatus::kIdle;
  if (auto set = persistence::set_sync_status(
          db, source.id, status,
          outcome.kind == Kind::kFailed ? std::optional<std::string>(outcome.error) : std::nullopt);
      !set) {
    spdlog::warn("network sync [{}]: status not recorded: {}", source.name, set.error().message());
  }
  if (outcome.kind == Kind::kCancelled)
    events.emit(models::kCloudSyncCancelledEvent, Json(models::CloudSyncCancelled{source.id}));
}

}  // namespace

RemoteSyncOutcome run_network_sync(const network::ConnectorRegistry& registry,
                                   const SyncEnvironment& env, const models::Source& source,
                                   const CancellationToken& cancel) {
  // Nothing has been emitted at this point, so the outcome asks the caller to announce it. The
  // unknown protocol below emits its own event and says so, which avoids announcing it twice.
  if (source.network() == nullptr) {
    return RemoteSyncOutcome::failed(network::kNotNetworkSource, /*needs_announcing=*/true);
  }
  auto connector = registry.get(source.network()->protocol);
  if (!connector) {
    const std::string text = connector.error().message();
    env.events.emit(models::kCloudSyncErrorEvent, models::CloudSyncError{source.id, text});
    return RemoteSyncOutcome::failed(text, /*needs_announcing=*/false);
  }
  return sync_network_source(*connector, env, source, cancel);
}

void start_network_sync(TaskRunner& tasks, std::shared_ptr<EventSink> events,
                        persistence::Database db, cloud::SyncCancellationRegistry registry,
                        std::shared_ptr<network::NetworkConnector> connector,
                        models::Source source) {
  // Registered before the post, so a cancellation that arrives while the run is still queued
  // already reaches its token.
  CancellationToken token = registry.register_task(source.id);
  // The task owns its handles and its copy of the source, since the caller may have returned
  // before it runs. `env` refers to the captured sink, which lives as long as the task.
  tasks.post([events = std::move(events), db = std::move(db), registry, token,
              connector = std::move(connector), source = std::move(source)]() mutable {
    const SyncEnvironment env{db, *events};
    const RemoteSyncOutcome outcome = sync_network_source(connector, env, source, token);
    record_unfinished(*events, db, source, outcome);
    log_outcome(source, outcome);
    // Comes last, so the run stays registered until its status has been recorded.
    registry.unregister(source.id, token);
  });
}

RemoteSyncKind network_sync_kind(network::ConnectorRegistry registry, persistence::Database db,
                                 std::shared_ptr<EventSink> events) {
  RemoteSyncKind kind;
  kind.label = "network sync";
  // Makes the same two tests as run_network_sync, but as a plain refusal without any event, so a
  // caller can turn a source down before starting a run.
  kind.check = [registry](const models::Source& source) -> Status {
    if (source.network() == nullptr) {
      return fail(ErrorCode::kInvalidArgument, network::kNotNetworkSource);
    }
    if (auto connector = registry.get(source.network()->protocol); !connector) {
      return std::unexpected(connector.error());
    }
    return {};
  };
  // The handles are captured by value because the returned kind outlives this call.
  kind.run = [registry, db, events](const models::Source& source, const CancellationToken& cancel) {
    return run_network_sync(registry, SyncEnvironment{db, *events}, source, cancel);
  };
  return kind;
}

}  // namespace kendrivel::sources
