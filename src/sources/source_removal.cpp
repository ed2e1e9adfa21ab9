#include "sources/source_removal.h"

#include <spdlog/spdlog.h>

#include "cloud/accounts.h"
#include "credentials/credential_store.h"
#include "models/event_names.h"
#include "models/event_payloads.h"
#include "network/network_source.h"
#include "persistence/reclaim.h"
#include "persistence/sources.h"
#include "sources/local_indexing.h"
#include "util/expected_macros.h"

namespace kendrivel::sources {
namespace {

Status remove_cloud_source(const SourceContext& context, const models::Source& source) {
  // "removing" first: a synchronisation that starts from now on cannot claim the source, and
  // the one that runs is cancelled next; its last status write leaves "removing" alone.
  RETURN_IF_ERROR(
      persistence::set_sync_status(context.db, source.id, models::SyncStatus::kRemoving));
  context.sync_registry.cancel(source.id);
  const models::CloudDetails& cloud = *source.cloud();
  // The account's grant ends with the source; the removal goes on whatever the answer.
  cloud::revoke_account_grant(cloud);
  credentials::delete_credential(cloud.account_id);
  credentials::delete_legacy_credentials(cloud.account_id);
  context.events->emit(models::kSourceRemovedEvent, models::SourceRemoved{source.id});
  start_source_removal(context.db, context.tasks, context.events, source.id, source.file_count);
  return {};
}

// Stops the source's synchronisation, lets its connector let go, and deletes its secrets.
void release_network_source(const SourceContext& context, const models::Source& source) {
  context.sync_registry.cancel(source.id);
  auto connector = context.connectors.get(source.network()->protocol);
  if (connector) {
    if (auto settings = network::network_source_settings(source); settings) {
      if (auto done = (*connector)->disconnect(*settings); !done) {
        spdlog::warn("Warning: Connector disconnect failed: {}", done.error().message());
      }
    }
  }
  if (source.network()->credential_key)
    credentials::delete_credential(*source.network()->credential_key);
}

}  // namespace

Status remove_source(const SourceContext& context, int64_t source_id) {
  ASSIGN_OR_RETURN(auto found, persistence::get_source(context.db, source_id));
  if (!found) return fail(ErrorCode::kNotFound, persistence::kSourceNotFound);
  const models::Source& source = *found;
  if (source.kind() == models::SourceKind::kCloud) return remove_cloud_source(context, source);

  std::optional<SourceRunSlots::Claim> slot;
  if (source.kind() == models::SourceKind::kNetwork) {
    release_network_source(context, source);
  } else {
    context.indexing.tasks().cancel(source_id);
    // Holding the source's run slot waits until the cancelled run has stopped, so that its last
    // status write cannot overwrite "removing", and keeps a new run from starting meanwhile. The
    // watch stops after that: a run that had just succeeded watches the folder again as it ends.
    slot.emplace(context.indexing.run_slots().acquire(source_id));
    context.indexing.watcher().unwatch_source(source_id);
    if (auto removed = context.search.remove_source(std::to_string(source_id)); !removed) {
      spdlog::warn("Warning: Failed to remove source from search: {}", removed.error().message());
    }
  }

  if (auto marked =
          persistence::set_sync_status(context.db, source_id, models::SyncStatus::kRemoving);
      !marked) {
    return marked;
  }
  context.events->emit(models::kSourceRemovedEvent, models::SourceRemoved{source_id});
  start_source_removal(context.db, context.tasks, context.events, source_id, source.file_count);
  return {};
}

void start_source_removal(const persistence::Database& db, TaskRunner& runner,
                          std::shared_ptr<EventSink> events, int64_t source_id,
                          int64_t fallback_estimate, const RemovalOptions& options) {
  runner.post([db, &runner, events = std::move(events), source_id, fallback_estimate, options] {
    CatalogueEvents progress(*events, runner, options.heartbeat_interval);
    persistence::remove_source_with_reclaim(db, progress, source_id, fallback_estimate,
                                            options.reclaim);
  });
}

size_t resume_interrupted_removals(const persistence::Database& db, TaskRunner& runner,
                                   const std::shared_ptr<EventSink>& events,
                                   const RemovalOptions& options) {
  auto sources = persistence::load_sources(db);
  if (!sources) {
    spdlog::error("resume_interrupted_removals: no removal resumed: {}", sources.error().message());
    return 0;
  }
  size_t started = 0;
  for (const auto& source : *sources) {
    if (source.sync_status != models::SyncStatus::kRemoving) continue;
    start_source_removal(db, runner, events, source.id, source.file_count, options);
    ++started;
  }
  return started;
}

}  // namespace kendrivel::sources
