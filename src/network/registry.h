// The network connectors by protocol id ("webdav", "s3"), registered once at start-up and shared
// by every command and task that reaches a network source. Copies share one map.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "network/connector.h"
#include "network/network_error.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel::network {

class ConnectorRegistry {
 public:
  ConnectorRegistry();

  // Registers the connector under its descriptor's id. A second connector for one id is a fault
  // of start-up and ends the process.
  void register_connector(std::shared_ptr<NetworkConnector> connector);

  // The connector of that exact id, or kOther "Unknown network protocol: <id>".
  Result<std::shared_ptr<NetworkConnector>> get(std::string_view protocol) const;

  // Every registered connector, in no particular order.
  std::vector<std::shared_ptr<NetworkConnector>> all() const;

 private:
  struct State {
    mutable Mutex mutex;  // guards connectors
    std::map<std::string, std::shared_ptr<NetworkConnector>, std::less<>> connectors
        GUARDED_BY(mutex);
  };
  std::shared_ptr<State> state_;
};

}  // namespace kendrivel::network
