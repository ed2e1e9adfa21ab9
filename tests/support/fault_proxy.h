// A reverse proxy on 127.0.0.1 in front of a real server, for what that server cannot be made
// to do: the faults of support/fault_plan.h. Everything else passes unchanged in both
// directions, Host included, so that the server's absolute paths and the client's signatures
// still hold; every request is recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/fault_plan.h"
#include "support/http_server.h"

namespace kendrivel::testing {

class FaultProxy {
 public:
  // `upstream`: the server's origin, "http://127.0.0.1:<port>".
  explicit FaultProxy(const std::string& upstream);

  // What the next requests meet on their way to the server.
  FaultPlan& faults() { return *faults_; }

  // The proxy's origin followed by the path: the server's own paths under the proxy's address.
  std::string url(std::string_view path = "/") const { return server_.url(path); }
  // Every request that reached the proxy, faults included.
  std::vector<ServedRequest> requests() const { return server_.requests(); }

 private:
  Reply forward(const ServedRequest& request) const;

  uint16_t upstream_port_ = 0;
  std::shared_ptr<FaultPlan> faults_ = std::make_shared<FaultPlan>();
  HttpServer server_;
};

}  // namespace kendrivel::testing
