// The one sender of S3 requests: the URL of the key, the canonical query, the signed headers
// and the body, sent through the source's client with no redirect followed; and the mapping of a
// refused reply (its S3 error code, its status, the bucket's region) to an Error.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/http_client.h"
#include "network/client_pair.h"
#include "network/network_error.h"
#include "network/s3_config.h"
#include "network/s3_signing.h"
#include "network/s3_xml.h"

namespace kendrivel::network {

using S3Clients = ConnectorClients;

struct S3FileBody {
  std::filesystem::path path;
};

// No body, one in memory, or a file streamed from disk.
using S3Body = std::variant<std::monostate, std::string, S3FileBody>;

struct S3Request {
  std::string method = "GET";
  std::string key{};  // empty: the bucket itself
  QueryPairs query{};
  HeaderPairs headers{};  // lower-case names, sent and signed
  std::string payload_hash{kEmptyPayloadSha256};
  S3Body body{};
  // The body of a 2xx reply goes to this file (created beforehand by the caller), seen by the
  // tap if one is given.
  std::optional<std::filesystem::path> download_to{};
  net::BodyTap* download_tap = nullptr;
};

// The reply whatever its status; fails only when the request cannot be built or no reply came.
Result<net::Response> send_s3_request(const S3Clients& clients, const S3Config& config,
                                             const S3Request& request);

Error s3_error_from_response(const net::Response& response, std::string_view operation);

Error classify_s3_error(int status, const std::optional<S3ErrorBody>& body,
                        const std::optional<std::string>& region_hint, std::string_view operation,
                        std::optional<std::chrono::seconds> retry_after = std::nullopt);

}  // namespace kendrivel::network
