// The two shared HTTP clients of a connector: one verifies server certificates, the other (for
// sources whose user trusts a self-signed server) accepts any.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "net/http_client.h"
#include "util/cancellation.h"

namespace kendrivel::network {

struct ConnectorClients {
  std::shared_ptr<net::HttpClient> verifying;
  std::shared_ptr<net::HttpClient> trusting;
};

// The longest a request whose answer is held in memory (a listing, a stat, a change) may take
// as a whole, and the largest such answer read. Transfers of file bodies have no overall limit:
// a large file on a slow line takes its time, and the stall limit and the cancellation end them.
inline constexpr std::chrono::minutes kExchangeDeadline{10};
inline constexpr size_t kAnswerLimit = size_t{64} << 20;

// What every request of a network source carries: the call's cancellation, and for an answer
// held in memory the overall deadline and the size limit.
inline void bound_request(net::Request& request,
                          const std::optional<CancellationToken>& cancellation) {
  request.cancellation = cancellation;
  request.timeouts.connect = std::chrono::seconds(30);
  const bool transfer =
      request.download_to.has_value() || std::holds_alternative<net::FileBody>(request.body);
  if (!transfer) {
    if (request.timeouts.total.count() == 0) request.timeouts.total = kExchangeDeadline;
    request.body_limit = kAnswerLimit;
  }
}

}  // namespace kendrivel::network
