// The two shared HTTP clients of a connector: one verifies server certificates, the other (for
// sources whose user trusts a self-signed server) accepts any.
#pragma once

#include <memory>

#include "net/http_client.h"

namespace kendrivel::network {

struct ConnectorClients {
  std::shared_ptr<net::HttpClient> verifying;
  std::shared_ptr<net::HttpClient> trusting;
};

// Whether a reply's status is 2xx.
inline bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace kendrivel::network
