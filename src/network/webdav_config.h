// The settings of a WebDAV source: the server address checked and made the source's root URL,
// the credentials, the request URL of a path below the root (never above it), and the source's
// canonical and display endpoint. Every WebDAV operation begins here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/url.h"
#include "network/connector.h"
#include "network/network_error.h"
#include "util/event_sink.h"

namespace kendrivel::network {

struct WebDavConfig {
  net::Url root_url;  // without user information, its path ending in "/"
  std::string username{};
  std::string password{};
  bool allow_untrusted_cert = false;
  std::optional<CancellationToken> cancellation{};  // of the call, never stored
};

struct UrlCredentials {
  std::string username;
  std::string password;
};

struct ValidatedUrl {
  net::Url root_url;
  std::optional<UrlCredentials> credentials;
};

// Checks the server address (https, or http when allowed; a host), appends the base folder's
// segments and takes the user information out of it.
Result<ValidatedUrl> validate_webdav_url(std::string_view server_url,
                                                std::string_view base_path, bool allow_insecure);

// The settings of one call. A password written into the server URL is refused: passwords belong
// in the secrets, never in the stored settings.
Result<WebDavConfig> parse_webdav_config(const Json& config, const Json& secrets);
// The configuration of a call: its settings parsed, with the call's cancellation.
Result<WebDavConfig> webdav_config_of(const ConnectorSettings& settings);

// The URL of a source path below the root, each component one encoded segment, with a trailing
// "/" when `collection`; a ".." component is refused before anything is sent.
Result<net::Url> guard_within_root(const net::Url& root_url, std::string_view path,
                                          bool collection);

// scheme://host:port/root/path/ NUL user, and host/root/path for people. Settings that do not
// validate get their own text, with any user information masked.
ConnectorEndpoint webdav_endpoint(const Json& config);

// The text of a string member, empty when absent or not a string; a boolean member, false.
std::string json_text(const Json& object, std::string_view key);
bool json_flag(const Json& object, std::string_view key);

}  // namespace kendrivel::network
