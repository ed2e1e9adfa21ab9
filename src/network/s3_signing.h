// AWS Signature Version 4 of S3 requests (service "s3", HMAC-SHA256): the canonical query, the
// request timestamp, and the Authorization header of a request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "network/digests.h"

namespace kendrivel::network {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The SHA-256 of the empty string, the payload hash of every request without a body.
inline constexpr std::string_view kEmptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct AmzDate {
  std::string date;       // 20240501
  std::string timestamp;  // 20240501T123456Z
};
// UTC; a time before 1970 counts as the epoch.
AmzDate format_amz_date(int64_t unix_seconds);

// Names and values encoded as query components, sorted by name then value, "name=value" joined with "&".
std::string canonical_query_string(const QueryPairs& query);

struct SigningInput {
  std::string_view method;
  std::string_view canonical_uri;    // the path as sent
  std::string_view canonical_query;  // the query as sent
  const HeaderPairs& headers;        // lower-case names, canonical values
  std::string_view payload_hash;
  std::string_view timestamp;
  std::string_view region;
  std::string_view access_key_id;
  std::string_view secret_access_key;
};

// The value of the Authorization header.
std::string sign_request_v4(const SigningInput& input);

}  // namespace kendrivel::network
