// The settings of an S3 source: the bucket, region, keys and endpoint read and checked; the
// mapping between source paths and object keys under the base prefix; the request URL of a key
// in virtual-hosted or path-style addressing; and the source's canonical and display endpoint.
// Every S3 operation begins here, and every failure is returned before a request is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/url.h"
#include "network/connector.h"
#include "network/network_error.h"
#include "util/event_sink.h"

namespace kendrivel::network {

struct S3Config {
  net::Url endpoint;       // path "/", no user information
  std::string bucket{};
  std::string region{};    // "us-east-1" when the setting is empty
  std::string base_prefix{};  // empty, or "a/b/"
  std::string access_key_id{};
  std::string secret_access_key{};
  bool path_style = false;
  bool allow_untrusted_cert = false;
  std::optional<CancellationToken> cancellation{};  // of the call, never stored
};

Result<S3Config> parse_s3_config(const Json& config, const Json& secrets);
// The configuration of a call: its settings parsed, with the call's cancellation.
Result<S3Config> s3_config_of(const ConnectorSettings& settings);

// "/photos//2024/./" gives "photos/2024/"; ".." is refused.
Result<std::string> normalize_base_prefix(std::string_view text);
// Leading "/" removed; a trailing "/", an empty, "." or ".." piece refused. The root is "".
Result<std::string> normalize_s3_path(std::string_view path);

Result<std::string> object_key(const S3Config& config, std::string_view path);
Result<std::string> folder_marker_key(const S3Config& config, std::string_view path);
// The base prefix for the root, else the base prefix, the path and "/".
Result<std::string> listing_prefix(const S3Config& config, std::string_view folder);

struct KeyPath {
  std::string path;  // "/a/b"
  bool folder_marker = false;
  bool operator==(const KeyPath&) const = default;
};
// None for a key outside the base prefix, the prefix itself, or one with an empty, "." or ".."
// piece.
std::optional<KeyPath> path_of_key(const S3Config& config, std::string_view key);

// Each "/"-separated piece encoded as Signature Version 4's UriEncode does, the slashes kept.
std::string encode_key(std::string_view key);

// The URL of a key, or of the bucket itself for the empty key; without a query.
Result<net::Url> s3_request_url(const S3Config& config, std::string_view key);

ConnectorEndpoint s3_endpoint(const Json& config);

}  // namespace kendrivel::network
