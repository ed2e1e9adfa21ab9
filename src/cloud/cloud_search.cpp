/*
 * Turns a cloud Error into one of the three kinds a search reports, puts those into words, and
 * picks the provider's adapter.
 */
#include "cloud/cloud_search.h"

#include <fmt/format.h>

#include "cloud/account_clients.h"

namespace kendrivel::cloud {

std::string CloudSearchError::display_text() const {
  if (const auto* auth = std::get_if<AuthRequired>(&value)) {
    return fmt::format("Authentication required: {}", auth->why);
  }
  if (const auto* limited = std::get_if<RateLimited>(&value)) {
    return fmt::format("{} rate limited", limited->provider);
  }
  // The other two alternatives are ruled out above, so the variant holds Api here.
  return fmt::format("API error: {}", std::get<Api>(value).why);
}

// A search shows the cause of a refused refresh token or a failed connection in its own words.
CloudSearchError cloud_error_to_search_error(const Error& error) {
  using Remedy = RemoteFailure::Remedy;
  // The order of the tests decides the kind: the fixed "Token expired" wins over the more detailed
  // cause of a failed refresh.
  if (cloud_failure::is_auth_required(error)) {
    return {CloudSearchError::AuthRequired{"Token expired"}};
  }
  const std::optional<RemoteFailure>& remote = error.remote();
  if (remote && remote->remedy == Remedy::kSignIn) {
    return {CloudSearchError::AuthRequired{
        std::string(cloud_failure::cause_after(error, cloud_failure::kTokenRefresh))}};
  }
  // Status 0 means that no HTTP answer was had. The test keeps a 429 that may be retried out of
  // this branch, so that it reaches the RateLimited one below.
  if (remote && remote->remedy == Remedy::kRetry && remote->http_status == 0) {
    return {CloudSearchError::Api{
        std::string(cloud_failure::cause_after(error, cloud_failure::kNetwork))}};
  }
  if (remote && remote->http_status == 429) {
    std::optional<uint64_t> seconds;
    // Without a Retry-After the wait stays empty rather than 0.
    if (remote->retry_after) seconds = static_cast<uint64_t>(remote->retry_after->count());
    return {CloudSearchError::RateLimited{seconds, ""}};
  }
  return {CloudSearchError::Api{error.message()}};
}

std::unique_ptr<CloudSearchAdapter> search_adapter_for(models::CloudProvider provider,
                                                       std::shared_ptr<net::HttpClient> http,
                                                       std::string access_token) {
  // Any provider but Dropbox gets the OneDrive adapter.
  if (provider == models::CloudProvider::kDropbox) {
    return dropbox_search_adapter(
        new_dropbox_client(std::move(http), dropbox_endpoints(), std::move(access_token)));
  }
  return onedrive_search_adapter(
      new_graph_client(std::move(http), graph_base_url(), std::move(access_token)));
}

}  // namespace kendrivel::cloud
