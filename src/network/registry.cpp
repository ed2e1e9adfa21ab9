#include "network/registry.h"

namespace kendrivel::network {

ConnectorRegistry::ConnectorRegistry() : state_(std::make_shared<State>()) {}

void ConnectorRegistry::register_connector(std::string protocol,
                                           std::shared_ptr<NetworkConnector> connector) {
  std::lock_guard lock(state_->mutex);
  state_->connectors.insert_or_assign(std::move(protocol), std::move(connector));
}

Result<std::shared_ptr<NetworkConnector>> ConnectorRegistry::get(std::string_view protocol) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->connectors.find(protocol);
  if (it == state_->connectors.end()) return fail("Unknown network protocol: {}", protocol);
  return it->second;
}

}  // namespace kendrivel::network
