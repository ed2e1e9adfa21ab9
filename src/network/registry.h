// The network connectors by protocol id ("webdav", "s3"), registered once at start-up and shared
// by every command and task that reaches a network source. Copies share one map.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "network/connector.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace kendrivel::network {

class ConnectorRegistry {
 public:
  ConnectorRegistry();

  // Registers (or replaces) the protocol's connector.
  void register_connector(std::string protocol, std::shared_ptr<NetworkConnector> connector);

  // The protocol's connector, or "Unknown network protocol: <protocol>".
  Result<std::shared_ptr<NetworkConnector>> get(std::string_view protocol) const;

 private:
  struct State {
    mutable std::mutex mutex;  // guards connectors
    std::map<std::string, std::shared_ptr<NetworkConnector>, std::less<>> connectors
        GUARDED_BY(mutex);
  };
  std::shared_ptr<State> state_;
};

}  // namespace kendrivel::network
