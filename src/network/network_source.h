// A catalogued network source made ready for connector operations: the connector of its
// protocol, its settings with the secrets read from the credential store, and what the connector
// can do. Every network operation of the sources and the file operation engine starts here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "models/source.h"
#include "network/connector.h"
#include "network/registry.h"
#include "persistence/store.h"
#include "util/result.h"

namespace kendrivel::network {

inline constexpr const char* kNotNetworkSource = "Not a network source";

struct ResolvedNetworkSource {
  ConnectorSettings settings;  // with the source id present
  std::shared_ptr<NetworkConnector> connector;
  int64_t source_id = 0;
  ConnectorCapabilities capabilities;
};

// The settings of a stored source: connector_config as config, and the secrets stored under its
// credential key (JSON null without a key; the credential store is then not touched). Fails with
// kOther "Not a network source", or kAuthenticationFailed carrying the credential store's text.
Result<ConnectorSettings> network_source_settings(const models::Source& source);

// The source row by id, checked to be a network source before its protocol is looked up. Fails
// with "Source not found", "Not a network source", "Unknown network protocol: <id>", an
// "Authentication failed: ..." text, or the catalogue's own failure.
Result<ResolvedNetworkSource> resolve_network_source(const persistence::Database& db,
                                                     const ConnectorRegistry& registry,
                                                     int64_t source_id);

// The remote file in a new file of Kendrivel's private temporary folder, under a name the
// connector makes unique per download; transient failures are retried, and a failed transfer
// leaves no file. The caller removes the copy. Fails with the connector's user text.
Result<std::filesystem::path> download_to_temp(const ResolvedNetworkSource& source,
                                               std::string_view remote_path);

// True only for an existing row of type "network"; a missing row answers false.
Result<bool> source_type_of(const persistence::Database& db, int64_t source_id);

}  // namespace kendrivel::network
