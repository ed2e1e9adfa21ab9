// A usable access token for a connected cloud account, and the provider clients built on it:
// the stored tokens, renewed and stored again first when they have less than 300 s left.
// Failures are one text that carries the cause's display text behind a fixed prefix.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cloud/dropbox_api.h"
#include "cloud/graph_api.h"
#include "models/source.h"
#include "net/http_client.h"
#include "util/clock.h"
#include "util/result.h"

namespace kendrivel::cloud {

inline constexpr int64_t kTokenRenewalMargin = 300;

// Whether a token with exactly the margin left is renewed. File operations and syncs keep it
// (renewed with fewer than 300 s left); the content search renews it (300 s or fewer), so that a
// search fanned out to every account never starts on a token about to lapse.
enum class TokenRenewal { kBelowMargin, kAtOrBelowMargin };

// Where the provider APIs live: built in, or in the test mode the loopback fakes named by
// KENDRIVEL_E2E_GRAPH_BASE_URL, KENDRIVEL_E2E_DROPBOX_API_BASE and
// KENDRIVEL_E2E_DROPBOX_CONTENT_BASE.
std::string graph_base_url();
DropboxEndpoints dropbox_endpoints();

// A new HTTP client for one provider client (its requests carry their own time-outs).
std::shared_ptr<net::HttpClient> provider_http_client();

// The stored access token, renewed first when `clock` says it has less than the renewal margin
// left. "Failed to get cloud credentials: …", "Failed to refresh token: …" or "Failed to store
// refreshed tokens: …" on failure.
Result<std::string> get_fresh_credentials(std::string_view account_id,
                                          models::CloudProvider provider, net::HttpClient& http,
                                          const Clock& clock = system_clock(),
                                          TokenRenewal renewal = TokenRenewal::kBelowMargin);
Result<GraphClient> graph_client_for(std::string_view account_id);
Result<DropboxClient> dropbox_client_for(std::string_view account_id);

}  // namespace kendrivel::cloud
