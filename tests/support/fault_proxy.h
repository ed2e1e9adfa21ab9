// A reverse proxy on 127.0.0.1 in front of a real server, for what that server cannot be made
// to do: refuse the next requests with a status of the test's choosing (401, 429 with its
// Retry-After, 503), or cut the connection in the middle of an answer's body. Everything else
// passes unchanged in both directions, Host included, so that the server's absolute paths and
// the client's signatures still hold; every request is recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace kendrivel::testing {

class FaultProxy {
 public:
  // `upstream`: the server's origin, "http://127.0.0.1:<port>".
  explicit FaultProxy(const std::string& upstream);

  struct Fault {
    // The answer given instead of the server's; 0 with cut_body: the server's own answer.
    unsigned status = 0;
    HttpFields headers{};
    std::string body{};
    // The server's answer with only the first half of its body, then the connection closes.
    bool cut_body = false;
  };
  // The next requests of `method` (any method when empty) meet the faults, one each, in order.
  void fail_next(std::vector<Fault> faults, std::string method = {});

  // The proxy's origin followed by the path: the server's own paths under the proxy's address.
  std::string url(std::string_view path = "/") const { return server_.url(path); }
  // Every request that reached the proxy, faults included.
  std::vector<ServedRequest> requests() const { return server_.requests(); }
  size_t faults_left() const;

 private:
  Reply answer(const ServedRequest& request);
  Reply forward(const ServedRequest& request) const;

  uint16_t upstream_port_ = 0;
  mutable std::mutex mutex_;  // guards faults_ and fault_method_
  std::deque<Fault> faults_;
  std::string fault_method_;
  HttpServer server_;
};

}  // namespace kendrivel::testing
