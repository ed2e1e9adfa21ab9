#include "cloud/cloud_search.h"

#include <fmt/format.h>

namespace kendrivel::cloud {

std::string CloudSearchError::display_text() const {
  if (const auto* auth = std::get_if<AuthRequired>(&value)) {
    return fmt::format("Authentication required: {}", auth->why);
  }
  if (const auto* limited = std::get_if<RateLimited>(&value)) {
    return fmt::format("{} rate limited", limited->provider);
  }
  return fmt::format("API error: {}", std::get<Api>(value).why);
}

CloudSearchError cloud_error_to_search_error(const CloudError& error) {
  switch (error.kind()) {
    case CloudError::Kind::kAuthRequired:
      return {CloudSearchError::AuthRequired{"Token expired"}};
    case CloudError::Kind::kTokenRefresh:
      return {CloudSearchError::AuthRequired{error.detail()}};
    case CloudError::Kind::kNetwork:
      return {CloudSearchError::Api{error.detail()}};
    case CloudError::Kind::kRateLimited:
      return {CloudSearchError::RateLimited{error.retry_after_seconds(), ""}};
    default:
      return {CloudSearchError::Api{error.display_text()}};
  }
}

}  // namespace kendrivel::cloud
