// Network storage as sources: the protocols the add-source form offers, a connection test of
// filled-in settings, and adding a WebDAV server or S3 bucket (tested, its secrets in the
// credential store, its other settings in the catalogue, announced and synchronised).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sync_registry.h"
#include "models/replies.h"
#include "network/connector.h"
#include "network/registry.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"
#include "util/task_runner.h"

namespace kendrivel::sources {

struct NetworkSourceContext {
  persistence::Database db;
  std::shared_ptr<EventSink> events;
  cloud::SyncCancellationRegistry sync_cancellation;
  network::ConnectorRegistry registry;
  TaskRunner& tasks;
};

// Every registered protocol's descriptor, by display name in byte order.
std::vector<network::ConnectorDescriptor> list_network_protocols(
    const network::ConnectorRegistry& registry);

// Tests the settings as an addition would store them (the descriptor decides which fields are
// secret; unknown fields are dropped). Stores nothing. Fails with the connector's text.
Result<network::ConnectionTestResult> test_network_connection(
    const network::ConnectorRegistry& registry, std::string_view protocol, const Json& config,
    const Json& secrets);

// "alreadyExists" for an endpoint an active source has; "error" with the connector's text when
// the connection test fails; otherwise the new source, or the disconnected source of that
// endpoint brought back, announced with "source-added" and given its first synchronisation.
// Additions of one endpoint run one at a time.
Result<models::SourceCheckResult> add_network_source(const NetworkSourceContext& context,
                                                     std::string_view protocol, const Json& config,
                                                     const Json& secrets,
                                                     const std::optional<std::string>& name);

// The refresh of a network source: refused while it synchronises ("Sync already in progress"),
// otherwise marked 'syncing' and synchronised in the background; a full re-sync first clears the
// stored cursor. Answers the source as read after the start.
Result<models::Source> refresh_network_source(const NetworkSourceContext& context,
                                              const models::Source& source, bool full_resync);

}  // namespace kendrivel::sources
