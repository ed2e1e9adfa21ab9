// The synchronisation of network sources (WebDAV, S3) into the catalogue: the sync loop
// (sync_loop.h) over the change feed of the source's connector, as a runner of the
// synchronisation scheduler and the source commands, and the background run that adding or
// refreshing a network source starts.
#pragma once

#include <cstdint>
#include <memory>

#include "cloud/sync_registry.h"
#include "models/source.h"
#include "network/connector.h"
#include "network/registry.h"
#include "persistence/store.h"
#include "sources/remote_sync.h"
#include "sources/sync_loop.h"
#include "util/cancellation.h"
#include "util/event_sink.h"
#include "util/task_runner.h"

namespace kendrivel::sources {

// sync_network_source with the connector of the source's protocol; an unknown protocol fails
// as a network error, announced like every other.
RemoteSyncOutcome run_network_sync(const network::ConnectorRegistry& registry,
                                   const SyncEnvironment& env, const models::Source& source,
                                   const CancellationToken& cancel);

// The network runner of the synchronisation scheduler and the source commands: refused for an
// unknown protocol, each failure announced by the run.
RemoteSyncKind network_sync_kind(network::ConnectorRegistry registry, persistence::Database db,
                                 std::shared_ptr<EventSink> events);

// The background synchronisation of one network source: registers its cancellation entry, then
// posts the run, which sets the outcome in the sync status ('error' after a failure, 'idle' after
// a cancellation, announced with "cloud-sync-cancelled"), logs it and drops its entry.
void start_network_sync(TaskRunner& tasks, std::shared_ptr<EventSink> events,
                        persistence::Database db, cloud::SyncCancellationRegistry registry,
                        std::shared_ptr<network::NetworkConnector> connector,
                        models::Source source);

}  // namespace kendrivel::sources
