/*
 * Adds, tests and refreshes network sources. An addition splits the settings into plain and secret
 * fields, takes the lock of its endpoint, tests the connection, stores the secrets and only then
 * writes the row that names their key. A new endpoint goes through insert_new and a disconnected
 * one through reactivate; both leave the source marked as syncing. Additions and refreshes end by
 * handing the stored source to start_network_sync, which runs in the background.
 */
#include "sources/network_sources.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include <spdlog/spdlog.h>

#include "credentials/credential_store.h"
#include "models/event_names.h"
#include "persistence/reclaim.h"
#include "persistence/sources.h"
#include "sources/network_sync.h"
#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::sources {

namespace {

using models::SourceCheckResult;

// One lock per canonical endpoint, so that a failed addition never deletes or replaces the
// secrets another addition of the same endpoint has just stored.
class EndpointLocks {
 public:
  // The first request for an endpoint creates its mutex and later ones get the same object. The
  // map's own lock is held only for the lookup, so waiting for one endpoint does not block
  // another.
  std::shared_ptr<std::mutex> of(const std::string& endpoint) {
    std::lock_guard lock(mutex_);
    auto& entry = locks_[endpoint];
    if (!entry) entry = std::make_shared<std::mutex>();
    return entry;
  }

 private:
  std::mutex mutex_;  // guards locks_
  // Entries are never erased. Dropping one while an addition held its mutex would let the next
  // addition create a second mutex and run beside it.
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

// Allocated once and never deleted, so the locks stay usable while static objects are destroyed at
// process exit.
EndpointLocks& endpoint_locks() {
  static EndpointLocks* locks = new EndpointLocks();
  return *locks;
}

std::string resolve_name(const std::optional<std::string>& name, std::string_view display) {
  if (name) {
    const std::string_view trimmed = trim_unicode_space(*name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(display);
}

// Writes the row of a new source; on failure the secrets stored for it go again.
Result<models::Source> insert_new(const NetworkSourceContext& context, std::string_view protocol,
                                  const network::ConnectorEndpoint& endpoint,
                                  const std::string& name, const Json& config,
                                  const std::string& key) {
  auto inserted = persistence::insert_network_source(context.db, name, protocol, endpoint.canonical,
                                                     endpoint.display, config, key);
  if (!inserted) {
    credentials::delete_credential(key);
    return std::unexpected(inserted.error());
  }
  // The status is a second write after the insert, so its failure has to undo both earlier steps,
  // the secrets and the row.
  if (auto syncing =
          persistence::set_sync_status(context.db, inserted->id, models::SyncStatus::kSyncing);
      !syncing) {
    credentials::delete_credential(key);
    (void)persistence::delete_source_row(context.db, inserted->id);  // the status error is shown
    return std::unexpected(syncing.error());
  }
  return inserted;
}

// Brings a disconnected source back under its existing id, with the new name, settings and key.
// Secrets are deleted only if the row update fails, since until then the row has not taken over
// the new settings.
Result<models::Source> reactivate(const NetworkSourceContext& context, int64_t id,
                                  const std::string& name, const Json& config,
                                  const std::string& key) {
  if (auto updated = persistence::update_network_source_row(context.db, id, name, config, key);
      !updated) {
    credentials::delete_credential(key);
    return std::unexpected(updated.error());
  }
  // From here the row names the new secrets: they stay whatever follows.
  RETURN_IF_ERROR(persistence::set_sync_status(context.db, id, models::SyncStatus::kSyncing));
  // Read again so that the caller announces and synchronises the row as it now stands, with its
  // new name and syncing status.
  ASSIGN_OR_RETURN(auto source, persistence::get_source(context.db, id));
  if (!source) return fail(ErrorCode::kNotFound, "Source not found after reconnect");
  return std::move(*source);
}

}  // namespace

std::vector<network::ConnectorDescriptor> list_network_protocols(
    const network::ConnectorRegistry& registry) {
  std::vector<network::ConnectorDescriptor> descriptors;
  for (const auto& connector : registry.all()) descriptors.push_back(connector->descriptor());
  std::sort(descriptors.begin(), descriptors.end(),
            [](const auto& a, const auto& b) { return a.display_name < b.display_name; });
  return descriptors;
}

Result<network::ConnectionTestResult> test_network_connection(
    const network::ConnectorRegistry& registry, std::string_view protocol, const Json& config,
    const Json& secrets) {
  auto connector = registry.get(protocol);
  if (!connector) return std::unexpected(connector.error());
  // The same split as in add_network_source, so a test and an addition with equal input try equal
  // settings.
  auto split = network::split_settings((*connector)->descriptor(), config, secrets);
  auto tested = (*connector)
                    ->test_connection(network::ConnectorSettings{
                        // Both halves can be moved because nothing here uses them afterwards;
                        // add_network_source passes copies, as it still has to store them.
                        std::nullopt, std::move(split.stored), std::move(split.secrets)});
  if (!tested) {
    spdlog::warn("test_network_connection failed for {}: {}", protocol, tested.error().message());
    return std::unexpected(tested.error());
  }
  return std::move(*tested);
}

Result<SourceCheckResult> add_network_source(const NetworkSourceContext& context,
                                             std::string_view protocol, const Json& config,
                                             const Json& secrets,
                                             const std::optional<std::string>& name) {
  auto connector = context.registry.get(protocol);
  if (!connector) return std::unexpected(connector.error());
  auto split = network::split_settings((*connector)->descriptor(), config, secrets);
  const network::ConnectorEndpoint endpoint = (*connector)->endpoint(split.stored);

  const auto endpoint_lock = endpoint_locks().of(endpoint.canonical);
  // Held until the function returns, connection test included. A second addition of the same
  // endpoint waits here, then finds the first one's row and answers AlreadyExists.
  std::lock_guard serialised(*endpoint_lock);
  ASSIGN_OR_RETURN(auto existing,
                   persistence::find_source_by_account(context.db, endpoint.canonical));
  // Past this check `existing` is either empty or a disconnected source, which decides between
  // insert_new and reactivate below.
  if (existing && existing->sync_status != models::SyncStatus::kDisconnected) {
    return SourceCheckResult{SourceCheckResult::AlreadyExists{endpoint.display}};
  }
  // Nothing has been stored yet, so a failed test needs no undoing. It becomes an Error answer
  // within a successful result, unlike in test_network_connection, which returns it as the failure
  // itself.
  if (auto tested = (*connector)
                        ->test_connection(
                            network::ConnectorSettings{std::nullopt, split.stored, split.secrets});
      !tested) {
    spdlog::warn("add_network_source: connection test failed for {}: {}", protocol,
                 tested.error().message());
    return SourceCheckResult{SourceCheckResult::Error{tested.error().message()}};
  }
  const std::string source_name = resolve_name(name, endpoint.display);
  const std::string key = network::network_credential_key(protocol, endpoint.canonical);
  // Secrets go in before the row, so a stored row does not name a key whose secrets were never
  // written. The helpers below delete them again if the row cannot be written.
  RETURN_IF_ERROR(credentials::store_secrets(key, split.secrets));
  ASSIGN_OR_RETURN(models::Source source,
                   existing
                       ? reactivate(context, existing->id, source_name, split.stored, key)
                       : insert_new(context, protocol, endpoint, source_name, split.stored, key));
  // Emitted before the run is posted, so listeners hear of the source before any event of its
  // synchronisation.
  context.events->emit(models::kSourceAddedEvent, Json(source));
  start_network_sync(context.tasks, context.events, context.db, context.sync_cancellation,
                     *connector, source);
  return SourceCheckResult{SourceCheckResult::Success{std::move(source)}};
}

// `source` must be a network source, as its protocol is read without a check. The connector is
// looked up before anything is written, so an unknown protocol leaves the stored status and cursor
// untouched.
Result<models::Source> refresh_network_source(const NetworkSourceContext& context,
                                              const models::Source& source, bool full_resync) {
  if (source.sync_status == models::SyncStatus::kSyncing) {
    return fail(ErrorCode::kFailedPrecondition, "Sync already in progress");
  }
  auto connector = context.registry.get(source.network()->protocol);
  if (!connector) return std::unexpected(connector.error());
  // Cleared before the run is posted, so the run cannot pick up the old cursor. If a later step
  // fails the cursor stays cleared.
  if (full_resync)
    RETURN_IF_ERROR(persistence::set_delta_token(context.db, source.id, std::nullopt));
  RETURN_IF_ERROR(
      persistence::set_sync_status(context.db, source.id, models::SyncStatus::kSyncing));
  // The passed `source` still carries its earlier status; the run and the answer get the fresh
  // row. An empty result means the row has gone in the meantime.
  ASSIGN_OR_RETURN(auto started, persistence::get_source(context.db, source.id));
  if (!started) return fail(ErrorCode::kNotFound, persistence::kSourceNotFound);
  start_network_sync(context.tasks, context.events, context.db, context.sync_cancellation,
                     *connector, *started);
  return std::move(*started);
}

}  // namespace kendrivel::sources
