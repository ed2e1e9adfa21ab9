// The synchronisation of a network source (WebDAV, S3) into the catalogue: the listing read page
// by page, each page written in one transaction, and after a complete listing what the server no
// longer holds removed. Its course reaches the interface as the cloud synchronisation events.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/sync_registry.h"
#include "models/source.h"
#include "network/connector.h"
#include "network/registry.h"
#include "network/retry.h"
#include "persistence/store.h"
#include "sources/remote_sync.h"
#include "util/cancellation.h"
#include "util/event_sink.h"
#include "util/result.h"
#include "util/task_runner.h"

namespace kendrivel::sources {

struct NetworkSyncCounts {
  uint64_t added = 0;
  uint64_t updated = 0;
  uint64_t deleted = 0;
};

// A run's counts, or why it ended early: kCancelled for a cancelled run, else the code of the
// server's or the catalogue's failure, with its text. Every failure but a cancellation has
// already been announced once with "cloud-sync-error" by the run itself, except a source that is
// not a network source.
using NetworkSyncResult = Result<NetworkSyncCounts>;

// One run. The caller keeps a cancellation entry registered for the source while it lasts and
// records the outcome in the source's sync status; a completed run has written 'idle' itself.
NetworkSyncResult sync_network_source(const network::NetworkConnector& connector, EventSink& events,
                                      const persistence::Database& db, const models::Source& source,
                                      const CancellationToken& cancel,
                                      net::RetryWaiter& waiter = net::sleeping_waiter());

// Adds to the seen sets what the catalogue holds at or below the retained subtrees (a subtree
// covers itself and the paths below it at a "/"; the empty text covers everything); answers the
// files found there.
Result<uint64_t> load_network_index_snapshot(const persistence::Database& db, int64_t source_id,
                                             const std::vector<std::string>& retained,
                                             std::set<std::string>* seen_remote_ids,
                                             std::set<std::string>* seen_folder_paths);

void emit_network_sync_error(EventSink& events, int64_t source_id, std::string_view error);

// For the synchronisation scheduler. Whether a cycle synchronises the source now: a protocol
// that lists in full (no change feed) waits four periods after the last synchronisation; a
// source never synchronised, or one with a change feed, is always due. An unknown protocol is
// never due.
bool network_sync_due(const network::ConnectorRegistry& registry, const models::Source& source,
                      uint64_t period_seconds, int64_t now);
// sync_network_source with the connector of the source's protocol; an unknown protocol fails
// as a network error, announced like every other.
NetworkSyncResult run_network_sync(const network::ConnectorRegistry& registry, EventSink& events,
                                   const persistence::Database& db, const models::Source& source,
                                   const CancellationToken& cancel);

// The network engine as a runner of the synchronisation scheduler and the source commands: due
// as network_sync_due says, refused for an unknown protocol, each failure announced by the run.
RemoteSyncKind network_sync_kind(network::ConnectorRegistry registry, persistence::Database db,
                                 std::shared_ptr<EventSink> events);

// The background synchronisation of one network source: registers its cancellation entry, then
// posts the run, which sets the outcome in the sync status ('error' after a failure, 'idle' after
// a cancellation, announced with "cloud-sync-cancelled") and drops its entry.
void start_network_sync(TaskRunner& tasks, std::shared_ptr<EventSink> events,
                        persistence::Database db, cloud::SyncCancellationRegistry registry,
                        std::shared_ptr<network::NetworkConnector> connector,
                        models::Source source);

}  // namespace kendrivel::sources
