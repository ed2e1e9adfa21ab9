/*
 * Turns the stored WebDAV settings into a root URL plus login, and builds request URLs beneath
 * that root. validate_webdav_url does the groundwork for both parse_webdav_config, which makes the
 * usable configuration, and webdav_endpoint, which only describes the server and so tolerates
 * settings the former refuses. The root URL they work with ends in "/" and carries no user
 * information. guard_within_root then joins a relative path to such a root.
 */
#include "network/webdav_config.h"

#include <vector>

#include "net/redact.h"
#include "util/text.h"

namespace kendrivel::network {

namespace {

using Kind = NetworkErrorKind;

// The path's segments, the empty last one of a trailing "/" dropped.
std::vector<std::string> segments_of(const std::string& path) {
  std::vector<std::string> segments;
  // Skips the leading "/", which would otherwise yield an empty first segment. "/dav/files/" gives
  // dav and files, and both "/" and an empty path give no segments.
  size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  for (;;) {
    size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == path.npos ? slash : slash - start));
    if (slash == path.npos) break;
    start = slash + 1;
  }
  if (!segments.empty() && segments.back().empty()) segments.pop_back();
  return segments;
}

std::string join_segments(const std::vector<std::string>& segments) {
  std::string path;
  for (const std::string& segment : segments) path += "/" + segment;
  return path;
}

// A decoded part of the user information, or the part as written when it is not UTF-8.
std::string decoded_credential(const std::string& encoded) {
  std::string decoded = net::percent_decode(encoded);
  return is_valid_utf8(decoded) ? decoded : encoded;
}

}  // namespace

// A missing member, one of another type and a config that is no object all read as empty text, so
// callers test for emptiness alone.
std::string json_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto member = object.find(key);
  return member != object.end() && member->is_string() ? member->get<std::string>()
                                                        : std::string();
}

// Only a JSON true counts. The string "true" or the number 1 reads as false, which leaves the
// options that loosen a check switched off.
bool json_flag(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto member = object.find(key);
  return member != object.end() && member->is_boolean() && member->get<bool>();
}

Result<ValidatedUrl> validate_webdav_url(std::string_view server_url,
                                                std::string_view base_path, bool allow_insecure) {
  std::string_view trimmed = trim_unicode_space(server_url);
  if (trimmed.empty()) return network_fail(Kind::kOther, "A WebDAV server URL is required");
  auto parsed = net::Url::parse(trimmed);
  if (!parsed) {
    return network_fail(Kind::kOther, "Invalid WebDAV server URL: {}", parsed.error().message());
  }
  net::Url url = std::move(*parsed);
  if (url.scheme() == "http" && !allow_insecure) {
    return network_fail(Kind::kOther,
                        "This WebDAV server uses an insecure (http://) connection. Enable "
                        "\"Allow insecure HTTP\" to connect over cleartext.");
  }
  if (url.scheme() != "https" && url.scheme() != "http") {
    return network_fail(Kind::kOther, "Unsupported WebDAV URL scheme: {}", url.scheme());
  }
  if (url.host().empty()) return network_fail(Kind::kOther, "WebDAV server URL has no host");

  std::string_view base = trim_unicode_space(base_path);
  if (!base.empty()) {
    // The base path is appended to the path of the server URL, with empty and "." pieces left out:
    // "/dav/" with the base "/a//b/" becomes "/dav/a/b", and the final slash is added further
    // down.
    std::vector<std::string> segments = segments_of(url.path());
    size_t start = 0;
    while (start <= base.size()) {
      size_t slash = base.find('/', start);
      std::string_view piece = base.substr(start, slash == base.npos ? base.npos : slash - start);
      // ".." is encoded like any other piece, so it can never climb above the server's path.
      if (!piece.empty() && piece != ".") segments.push_back(net::encode_path_segment(piece));
      if (slash == base.npos) break;
      start = slash + 1;
    }
    url.set_path(join_segments(segments));
  }

  std::optional<UrlCredentials> credentials;
  if (!url.user().empty() || !url.password().empty()) {
    // The login is copied out before clear_user_info removes it from the URL.
    credentials = UrlCredentials{decoded_credential(url.user()),
                                 decoded_credential(url.password())};
  }
  url.clear_user_info();
  // Also covers a root without segments, whose joined path is empty and becomes "/".
  if (!url.path().ends_with('/')) url.set_path(url.path() + "/");
  return ValidatedUrl{std::move(url), std::move(credentials)};
}

Result<WebDavConfig> webdav_config_of(const ConnectorSettings& settings) {
  auto config = parse_webdav_config(settings.config, settings.secrets);
  // The cancellation is not part of the JSON, so it is attached here, and only when parsing
  // succeeded.
  if (config) config->cancellation = settings.cancellation;
  return config;
}

Result<WebDavConfig> parse_webdav_config(const Json& config, const Json& secrets) {
  auto validated = validate_webdav_url(json_text(config, "server_url"),
                                       json_text(config, "base_path"),
                                       json_flag(config, "allow_insecure"));
  if (!validated) return std::unexpected(validated.error());
  // A password in the URL is refused even if the Password field is filled in too. A user name
  // alone is accepted.
  if (validated->credentials && !validated->credentials->password.empty()) {
    return network_fail(Kind::kOther,
                        "The WebDAV server URL holds a password. Remove it from the URL and "
                        "enter it in the Password field, where it is kept in the credential "
                        "store.");
  }
  WebDavConfig parsed{.root_url = std::move(validated->root_url)};
  parsed.username = json_text(config, "username");
  // The configured user name wins; the one from the URL only fills a gap.
  if (parsed.username.empty() && validated->credentials) {
    parsed.username = validated->credentials->username;
  }
  parsed.password = json_text(secrets, "password");
  parsed.allow_untrusted_cert = json_flag(config, "allow_untrusted_cert");
  return parsed;
}

// Joins the path to the root and, for a collection, ends it with "/". Under the root "/dav/", the
// collection "/a//b" becomes "/dav/a/b/". A ".." piece returns an error before any URL is built.
Result<net::Url> guard_within_root(const net::Url& root_url, std::string_view path,
                                          bool collection) {
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    std::string_view piece = path.substr(start, slash == path.npos ? path.npos : slash - start);
    if (piece == "..") {
      return network_fail(Kind::kOther,
                          "Refusing to operate on a path that escapes the source root: {}", path);
    }
    if (!piece.empty()) pieces.push_back(piece);
    if (slash == path.npos) break;
    start = slash + 1;
  }
  std::string url_path = root_url.path();
  // The root's own slash goes first, since each piece brings one along and the path would
  // otherwise hold "//".
  if (url_path.ends_with('/')) url_path.pop_back();
  for (std::string_view piece : pieces) url_path += "/" + net::encode_path_segment(piece);
  if (collection && !url_path.ends_with('/')) url_path += "/";
  // Reached with an empty path when the root is "/" and neither a piece nor a collection slash was
  // added.
  if (url_path.empty()) url_path = "/";
  net::Url url = root_url;
  url.set_path(std::move(url_path));
  return url;
}

// Returns two strings: a key of scheme, host, port, path and user, and a shorter one of host and
// path for display.
ConnectorEndpoint webdav_endpoint(const Json& config) {
  const std::string server_url = json_text(config, "server_url");
  const std::string username = json_text(config, "username");
  // Passes true for allow_insecure, so an http server is described whether or not the setting
  // permits connecting to it.
  auto validated = validate_webdav_url(server_url, json_text(config, "base_path"), true);
  if (!validated) {
    const std::string masked = net::redact_urls(server_url);
    // An unusable URL still gets an answer, with the address redacted first because it may contain
    // a password.
    return {masked + std::string(1, '\0') + username, masked};
  }
  std::string user = username;
  if (user.empty() && validated->credentials) user = validated->credentials->username;
  const net::Url& root = validated->root_url;
  std::string display_path = root.path();
  while (display_path.ends_with('/')) display_path.pop_back();
  // The NUL character marks where the URL ends and the user name begins, so two different pairs do
  // not run together into the same text.
  return {fmt::format("{}://{}:{}{}", root.scheme(), root.host(), root.port(), root.path()) +
              std::string(1, '\0') + user,
          root.host() + display_path};
}

}  // namespace kendrivel::network
