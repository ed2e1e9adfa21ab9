/*
 * Turns the JSON settings of an S3 source into a checked S3Config and translates between source
 * paths, object keys and request URLs. Parsing comes first: the key functions rely on a base
 * prefix that is empty or ends in "/", so that keys are formed by plain joining. Malformed paths
 * going out are refused with an error, while keys coming in that fit no path give no value.
 * s3_endpoint stands apart: it reads the raw settings and has an answer even for some that parsing
 * would refuse.
 */
#include "network/s3_config.h"

#include <algorithm>
#include <vector>

#include "net/url.h"
#include "network/webdav_config.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/expected_macros.h"

namespace kendrivel::network {

namespace {

using Kind = NetworkErrorKind;

constexpr std::string_view kGlobalHost = "s3.amazonaws.com";
constexpr std::string_view kAwsDomain = "amazonaws.com";

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty piece.
// The path checks need this to notice doubled slashes. The pieces are views into the text and must
// not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == text.npos ? text.npos : end - start));
    if (end == text.npos) return pieces;
    start = end + 1;
  }
}

std::string trimmed_text(const Json& object, std::string_view key) {
  return std::string(trim_unicode_space(json_text(object, key)));
}

bool has_white_space(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    Utf8Char c = decode_utf8_char(text, i);
    if (c.valid && is_white_space(c.code_point)) return true;
    i += c.length;
  }
  return false;
}

Result<net::Url> checked_endpoint(std::string_view text, bool allow_insecure) {
  auto parsed = net::Url::parse(text);
  if (!parsed) {
    return network_fail(Kind::kOther, "Invalid endpoint URL: {}", parsed.error().message());
  }
  net::Url url = std::move(*parsed);
  if (url.scheme() == "http") {
    if (!allow_insecure) {
      return network_fail(Kind::kOther,
                          "This endpoint uses an insecure (http://) connection. Enable \"Allow "
                          "insecure HTTP\" to connect over cleartext.");
    }
  } else if (url.scheme() != "https") {
    return network_fail(Kind::kOther, "Unsupported endpoint URL scheme: {}", url.scheme());
  }
  if (url.host().empty()) return network_fail(Kind::kOther, "Endpoint URL has no host");
  if (!url.path().empty() && url.path() != "/") {
    return network_fail(Kind::kOther,
                        "Endpoint URL must not include a path — use the base prefix field "
                        "instead");
  }
  // Only an empty path or "/" gets this far, and both become "/". User information is dropped
  // rather than refused.
  url.set_path("/");
  url.clear_user_info();
  return url;
}

// Whether the host, its bucket label removed, is an Amazon S3 service host.
bool is_amazon_s3_host(std::string host, const std::string& bucket) {
  // With the bucket "photos", "photos.s3.eu-west-1.amazonaws.com" becomes
  // "s3.eu-west-1.amazonaws.com", so an endpoint typed with or without the bucket is judged alike.
  const std::string label = ascii_lower(bucket + ".");
  if (host.starts_with(label)) host.erase(0, label.size());
  if (!host.ends_with(kAwsDomain)) return false;
  // The domain must begin after a dot: "s3.notamazonaws.com" ends in the same letters but is
  // another domain.
  if (host.size() > kAwsDomain.size() && host[host.size() - kAwsDomain.size() - 1] != '.') {
    return false;
  }
  std::string_view first = std::string_view(host).substr(0, host.find('.'));
  return first == "s3" || first.starts_with("s3-");
}

}  // namespace

Result<std::string> normalize_base_prefix(std::string_view text) {
  std::string prefix;
  for (std::string_view piece : split(text, '/')) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return network_fail(Kind::kOther, "The base prefix must not contain '..'");
    prefix += piece;
    prefix += '/';
  }
  return prefix;
}

Result<S3Config> s3_config_of(const ConnectorSettings& settings) {
  auto config = parse_s3_config(settings.config, settings.secrets);
  if (config) config->cancellation = settings.cancellation;
  return config;
}

Result<S3Config> parse_s3_config(const Json& config, const Json& secrets) {
  S3Config parsed{.endpoint = {}};
  parsed.bucket = trimmed_text(config, "bucket");
  if (parsed.bucket.empty()) return network_fail(Kind::kOther, "A bucket name is required");
  if (parsed.bucket.find('/') != std::string::npos || has_white_space(parsed.bucket)) {
    return network_fail(Kind::kOther, "Invalid bucket name: {}", parsed.bucket);
  }
  parsed.region = trimmed_text(config, "region");
  if (parsed.region.empty()) parsed.region = "us-east-1";
  parsed.access_key_id = trimmed_text(config, "access_key_id");
  if (parsed.access_key_id.empty()) {
    return network_fail(Kind::kOther, "An access key ID is required");
  }
  // The secret is not trimmed as the bucket, region and key id are, since one changed character
  // would give wrong signatures.
  parsed.secret_access_key = json_text(secrets, "secret_access_key");

  const std::string endpoint_url = trimmed_text(config, "endpoint_url");
  if (endpoint_url.empty()) {
    auto regional = net::Url::parse(fmt::format("https://s3.{}.amazonaws.com/", parsed.region));
    if (!regional) {
      return network_fail(Kind::kOther, "Invalid region: {}", regional.error().message());
    }
    parsed.endpoint = std::move(*regional);
  } else {
    auto endpoint = checked_endpoint(endpoint_url, json_flag(config, "allow_insecure"));
    if (!endpoint) return std::unexpected(endpoint.error());
    parsed.endpoint = std::move(*endpoint);
  }

  parsed.path_style = json_flag(config, "path_style");
  // A wildcard in a certificate covers one label only, so "*.s3.amazonaws.com" matches
  // "photos.s3.amazonaws.com" but not "my.photos.s3.amazonaws.com". Path-style addressing keeps
  // the bucket out of the host name, and plain HTTP has no certificate, so both are exempt.
  if (!parsed.path_style && parsed.bucket.find('.') != std::string::npos &&
      parsed.endpoint.scheme() == "https") {
    return network_fail(Kind::kOther,
                        "Bucket \"{}\" contains a dot. Amazon S3 cannot serve a matching TLS "
                        "certificate for such a bucket over HTTPS, so Kendrivel cannot connect "
                        "to it. Use a bucket whose name has no dots.",
                        parsed.bucket);
  }
  ASSIGN_OR_RETURN(auto prefix, normalize_base_prefix(json_text(config, "base_prefix")));
  parsed.base_prefix = std::move(prefix);
  parsed.allow_untrusted_cert = json_flag(config, "allow_untrusted_cert");
  return parsed;
}

Result<std::string> normalize_s3_path(std::string_view path) {
  std::string_view rest = path;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) return std::string();
  if (rest.ends_with('/')) {
    return network_fail(Kind::kOther, "Invalid path (trailing slash): {}", path);
  }
  for (std::string_view piece : split(rest, '/')) {
    if (piece.empty()) return network_fail(Kind::kOther, "Invalid path (empty segment): {}", path);
    if (piece == "." || piece == "..") {
      return network_fail(Kind::kOther, "Invalid path (contains '{}'): {}", piece, path);
    }
  }
  return std::string(rest);
}

Result<std::string> object_key(const S3Config& config, std::string_view path) {
  ASSIGN_OR_RETURN(auto normalized, normalize_s3_path(path));
  if (normalized.empty()) return network_fail(Kind::kOther, "The source root has no object key");
  return config.base_prefix + normalized;
}

// For the prefix "photos/" and the path "/a/b" the marker is "photos/a/b/", the same text that
// listing_prefix gives. The root has no marker, because object_key fails for it.
Result<std::string> folder_marker_key(const S3Config& config, std::string_view path) {
  auto key = object_key(config, path);
  if (!key) return key;
  return *key + "/";
}

Result<std::string> listing_prefix(const S3Config& config, std::string_view folder) {
  ASSIGN_OR_RETURN(auto normalized, normalize_s3_path(folder));
  if (normalized.empty()) return config.base_prefix;
  // The closing slash keeps siblings out: "photos/a/" does not match "photos/ab/1.jpg".
  return config.base_prefix + normalized + "/";
}

// The reverse of object_key: under "photos/", the key "photos/a/b" gives "/a/b", and "photos/a/b/"
// gives the same path marked as a folder.
std::optional<KeyPath> path_of_key(const S3Config& config, std::string_view key) {
  if (!key.starts_with(config.base_prefix) || key.size() == config.base_prefix.size()) {
    return std::nullopt;
  }
  std::string_view rest = key.substr(config.base_prefix.size());
  KeyPath result;
  if (rest.ends_with('/')) {
    rest.remove_suffix(1);
    result.folder_marker = true;
  }
  if (rest.empty()) return std::nullopt;
  // Every piece that normalize_s3_path refuses is refused here too, so a path taken from a listing
  // can be handed back to object_key and leads to the same place.
  for (std::string_view piece : split(rest, '/')) {
    // A zero byte (a decoded "%00") would cut the name short on every local disk.
    if (piece.empty() || piece == "." || piece == ".." ||
        piece.find('\0') != piece.npos) {
      return std::nullopt;
    }
  }
  result.path = "/" + std::string(rest);
  return result;
}

std::string encode_key(std::string_view key) {
  std::string out;
  bool first = true;
  for (std::string_view piece : split(key, '/')) {
    if (!first) out += '/';
    out += net::encode_query_component(piece);
    first = false;
  }
  return out;
}

// For the bucket "photos" and the key "a/b", path style gives "/photos/a/b" on the endpoint's own
// host; the other form puts the bucket in front of the host and leaves "/a/b" as the path.
Result<net::Url> s3_request_url(const S3Config& config, std::string_view key) {
  if (config.path_style) {
    net::Url url = config.endpoint;
    std::string path = "/" + net::encode_query_component(config.bucket);
    if (!key.empty()) path += "/" + encode_key(key);
    url.set_path(std::move(path));
    return url;
  }
  const net::Url& endpoint = config.endpoint;
  if (endpoint.host().empty()) return network_fail(Kind::kOther, "Endpoint URL has no host");
  std::string text = endpoint.scheme() + "://" + config.bucket + "." + endpoint.host();
  if (endpoint.explicit_port()) text += ":" + std::to_string(*endpoint.explicit_port());
  text += "/" + encode_key(key);
  auto url = net::Url::parse(text);
  // The parsed host must be exactly the one that was joined. A bucket such as "a?b" would
  // otherwise end the host early and leave a URL for the host "a".
  if (!url || url->host() != (config.bucket + "." + endpoint.host())) {
    return network_fail(Kind::kOther, "Cannot build virtual-hosted URL: {}",
                        url ? "the bucket does not fit in a host name" : url.error().message());
  }
  return std::move(*url);
}

ConnectorEndpoint s3_endpoint(const Json& config) {
  const std::string bucket = trimmed_text(config, "bucket");
  const std::string endpoint_url = trimmed_text(config, "endpoint_url");
  const std::string raw_prefix = json_text(config, "base_prefix");
  auto normalized = normalize_base_prefix(raw_prefix);
  // This function returns no errors, so a prefix that cannot be normalized is used as it was
  // typed.
  const std::string prefix = normalized ? *normalized : raw_prefix;
  std::string display_prefix = prefix;
  while (display_prefix.ends_with('/')) display_prefix.pop_back();

  // The region is left out: the global host stands in for every Amazon endpoint, so one bucket and
  // prefix give the same first value whichever regional host was typed.
  auto amazon = [&]() -> ConnectorEndpoint {
    return {fmt::format("https://{}.{}/{}", bucket, kGlobalHost, prefix),
            display_prefix.empty() ? "s3://" + bucket : fmt::format("s3://{}/{}", bucket,
                                                                    display_prefix)};
  };
  if (endpoint_url.empty()) return amazon();
  auto url = net::Url::parse(endpoint_url);
  if (!url || url->host().empty()) {
    // The zero byte keeps the endpoint text and the bucket apart: without it, "ab" with "c" and
    // "a" with "bc" would run together.
    return {endpoint_url + std::string(1, '\0') + bucket + "/" + prefix,
            endpoint_url + "/" + bucket};
  }
  const std::string& host = url->host();
  if (is_amazon_s3_host(host, bucket)) return amazon();
  std::string display = host;
  if (url->explicit_port()) display += ":" + std::to_string(*url->explicit_port());
  display += "/" + bucket;
  if (!display_prefix.empty()) display += "/" + display_prefix;
  // The first value writes port() in every case; the display shows a port only when the setting
  // names one.
  return {fmt::format("{}://{}:{}/{}/{}", url->scheme(), host, url->port(), bucket, prefix),
          display};
}

}  // namespace kendrivel::network
