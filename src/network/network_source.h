// A catalogued network source made ready for connector operations: the connector of its
// protocol, its settings with the secrets read from the credential store, and what the connector
// can do. Every network operation of the file operation engine starts here.
#pragma once

#include <cstdint>
#include <memory>

#include "network/connector.h"
#include "network/registry.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::network {

struct ResolvedNetworkSource {
  ConnectorSettings settings;  // with the source id present
  std::shared_ptr<NetworkConnector> connector;
  int64_t source_id = 0;
  ConnectorCapabilities capabilities;
};

// The source row by id, checked to be a network source before its protocol is looked up. Fails
// with "Source not found", "Not a network source", "Unknown network protocol: <id>", an
// "Authentication failed: ..." text, or the catalogue's own failure.
Result<ResolvedNetworkSource> resolve_network_source(const persistence::Database& db,
                                                     const ConnectorRegistry& registry,
                                                     int64_t source_id);

}  // namespace kendrivel::network
