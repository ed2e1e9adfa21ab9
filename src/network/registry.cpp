/*
 * Maps protocol ids to network connectors behind one mutex, held for each registration and lookup.
 * Lookups hand out shared pointers, so a caller can go on using a connector after the lock is
 * released. Registration has to come first: asking for an id before then gives an error result,
 * while registering an id twice aborts.
 */
#include "network/registry.h"

#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

namespace kendrivel::network {

ConnectorRegistry::ConnectorRegistry() : state_(std::make_shared<State>()) {}

void ConnectorRegistry::register_connector(std::shared_ptr<NetworkConnector> connector) {
  // The id is copied before the connector is moved into the map, because the messages below still
  // need it.
  std::string id = connector->descriptor().id;
  MutexLock lock(state_->mutex);
  if (!state_->connectors.emplace(id, std::move(connector)).second) {
    spdlog::critical("duplicate network connector registration: {}", id);
    std::fprintf(stderr, "kendrivel: duplicate network connector registration: %s\n", id.c_str());
    std::abort();
  }
}

Result<std::shared_ptr<NetworkConnector>> ConnectorRegistry::get(
    std::string_view protocol) const {
  MutexLock lock(state_->mutex);
  auto it = state_->connectors.find(protocol);
  if (it == state_->connectors.end()) {
    return network_fail(NetworkErrorKind::kOther, "Unknown network protocol: {}", protocol);
  }
  return it->second;
}

std::vector<std::shared_ptr<NetworkConnector>> ConnectorRegistry::all() const {
  MutexLock lock(state_->mutex);
  std::vector<std::shared_ptr<NetworkConnector>> connectors;
  for (const auto& [id, connector] : state_->connectors) connectors.push_back(connector);
  return connectors;
}

}  // namespace kendrivel::network
