// Content search through the providers' own search services: one adapter per provider, made
// for one search of one account with its access token. A search sends its pages one after
// another until it has the matches asked for, each request bounded by the search's deadline,
// and answers the matched files or one CloudSearchError.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud/cloud_error.h"
#include "cloud/dropbox_api.h"
#include "cloud/graph_api.h"
#include "models/event_payloads.h"

namespace kendrivel::cloud {

struct CloudSearchError {
  struct AuthRequired {
    std::string why;
  };
  struct RateLimited {
    std::optional<uint64_t> retry_after_secs;
    std::string provider;
  };
  struct Api {
    std::string why;
  };
  std::variant<AuthRequired, RateLimited, Api> value;

  // "Authentication required: …", "<provider> rate limited", "API error: …".
  std::string display_text() const;
};

// 401 and refused refreshes as AuthRequired, 429 as RateLimited, the rest as Api.
CloudSearchError cloud_error_to_search_error(const Error& error);

using CloudSearchMatches = std::vector<models::ContentSearchMatch>;
using SearchDeadline = std::chrono::steady_clock::time_point;

struct CloudSearchRequest {
  std::string query;
  std::string source_id;  // decimal, copied into every match
  std::optional<std::vector<std::string>> extensions;
  uint64_t max_results = 0;
  SearchDeadline deadline;
};

class CloudSearchAdapter {
 public:
  virtual ~CloudSearchAdapter() = default;
  virtual std::expected<CloudSearchMatches, CloudSearchError> search(
      const CloudSearchRequest& request) const = 0;
  virtual std::string_view provider_name() const = 0;
};

// Microsoft Graph's drive search, pages of at most 200 items.
std::unique_ptr<CloudSearchAdapter> onedrive_search_adapter(GraphClient client);
// Dropbox's files/search_v2 and its continuation, pages of at most 100 matches.
std::unique_ptr<CloudSearchAdapter> dropbox_search_adapter(DropboxClient client);
// The adapter of the account's provider, its client sending `access_token` through `http`.
std::unique_ptr<CloudSearchAdapter> search_adapter_for(models::CloudProvider provider,
                                                       std::shared_ptr<net::HttpClient> http,
                                                       std::string access_token);

}  // namespace kendrivel::cloud
