/*
 * Checks how the settings of a WebDAV source become a root URL with credentials, an endpoint to
 * show and compare, and the URL of a single entry. parse_webdav_config() takes the configuration
 * and the secrets and may refuse them, while webdav_endpoint() takes the configuration alone and
 * returns an endpoint even for an address the parser refuses. guard_within_root() starts from a
 * parsed root and appends a path to it. No test here contacts a server; hosts such as "h" are only
 * text.
 */
#include "network/webdav_config.h"

#include <gtest/gtest.h>

namespace kendrivel::network {
namespace {

// Leaves allow_insecure out, so a test that wants plain http has to add the key itself.
Json settings(std::string server_url, std::string base_path = "", std::string username = "") {
  return {{"server_url", server_url}, {"base_path", base_path}, {"username", username}};
}

// The server and the user are joined by a NUL byte. It is built as std::string(1, '\0') because a
// "\0" literal would convert to an empty string and the separator would vanish.
std::string canonical(std::string_view server, std::string_view user) {
  return std::string(server) + std::string(1, '\0') + std::string(user);
}

TEST(WebDavConfig, RootUrlGetsTheBaseFolderAndEndpointsIgnoreSpellings) {
  // Outer spaces are trimmed, the host is lowercased and the "." segment is dropped: "/dav" plus
  // "team/./docs/" gives "/dav/team/docs/".
  auto config = parse_webdav_config(settings("  https://Dav.Example.COM/dav  ", "team/./docs/", "ann"),
                                    Json{{"password", "pw"}});
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->root_url.text(), "https://dav.example.com/dav/team/docs/");
  EXPECT_EQ(config->username, "ann");
  EXPECT_EQ(config->password, "pw");

  ConnectorEndpoint endpoint = webdav_endpoint(settings("https://Dav.Example.COM/dav", "team/./docs/", "ann"));
  EXPECT_EQ(endpoint.display, "dav.example.com/dav/team/docs");
  // The canonical form spells out the default port and keeps the closing slash, whereas the
  // display form has no scheme, port or closing slash.
  EXPECT_EQ(endpoint.canonical, canonical("https://dav.example.com:443/dav/team/docs/", "ann"));
  // The same folder given wholly in the URL, with no base path, has to be the same endpoint;
  // another port below makes it a different one.
  EXPECT_EQ(webdav_endpoint(settings("https://DAV.example.com:443/dav/team/docs/", "", "ann")).canonical,
            endpoint.canonical);
  EXPECT_NE(webdav_endpoint(settings("https://dav.example.com:8443/dav/team/docs/", "", "ann")).canonical,
            endpoint.canonical);
  EXPECT_EQ(webdav_endpoint(settings("https://DAV.example.com:443/dav/team/docs/", "", "ann")).display,
            endpoint.display);
  // An explicit :443 on https disappears from the root URL, so both spellings yield the same
  // request addresses.
  auto with_port = parse_webdav_config(settings("https://dav.example.com:443/dav", "team/docs", "ann"),
                                       Json{{"password", "pw"}});
  ASSERT_TRUE(with_port);
  EXPECT_EQ(with_port->root_url.text(), config->root_url.text());
  // A base folder that climbs stays below the server's own path.
  auto climbing = parse_webdav_config(settings("https://h/dav/", "../../etc"), Json());
  ASSERT_TRUE(climbing);
  EXPECT_TRUE(climbing->root_url.path().starts_with("/dav/")) << climbing->root_url.text();
}

TEST(WebDavConfig, CredentialsInTheAddress) {
  // A user name in the URL is used; a password there is refused and never shown.
  auto named = parse_webdav_config(settings("https://j%C3%B6rg@h/dav/"), Json());
  ASSERT_TRUE(named);
  EXPECT_EQ(named->username, "j\u00f6rg");
  EXPECT_EQ(named->root_url.text(), "https://h/dav/");
  EXPECT_EQ(webdav_endpoint(settings("https://j%C3%B6rg@h/dav/")).canonical,
            canonical("https://h:443/dav/", "j\u00f6rg"));

  auto with_password = parse_webdav_config(settings("https://ann:hunter2@h/dav/"), Json());
  ASSERT_FALSE(with_password);
  EXPECT_EQ(with_password.error().message().find("hunter2"), std::string::npos);
  // The endpoint has no error to return for the same address, so it must leave the password out of
  // both of its texts.
  ConnectorEndpoint endpoint = webdav_endpoint(settings("https://ann:hunter2@h/dav/"));
  EXPECT_EQ(endpoint.display, "h/dav");
  EXPECT_EQ(endpoint.canonical.find("hunter2"), std::string::npos);
  // 99999 is above the highest port, 65535, so this URL cannot be parsed, and what is displayed
  // instead must not repeat the password.
  ConnectorEndpoint broken = webdav_endpoint(settings("https://ann:hunter2@h:99999/"));
  EXPECT_EQ(broken.display.find("hunter2"), std::string::npos) << broken.display;
}

TEST(WebDavConfig, RefusedAddresses) {
  struct Case {
    std::string url;
    bool allow_insecure;
    std::string text;
  };
  // A URL of spaces counts as missing. The ftp case allows insecure connections, so its refusal
  // can only come from the scheme.
  const Case cases[] = {
      {"   ", false, "A WebDAV server URL is required"},
      {"http://h/dav", false,
       "This WebDAV server uses an insecure (http://) connection. Enable \"Allow insecure HTTP\" "
       "to connect over cleartext."},
      {"ftp://h/dav", true, "Unsupported WebDAV URL scheme: ftp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Json config = settings(c.url);
    config["allow_insecure"] = c.allow_insecure;
    auto parsed = parse_webdav_config(config, Json());
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code(), ErrorCode::kInternal);
    EXPECT_EQ(parsed.error().message(), c.text);
  }
  // The space makes the host invalid. Only the start of the message is compared, as the rest gives
  // the details.
  auto unparsable = parse_webdav_config(settings("https://exa mple/"), Json());
  ASSERT_FALSE(unparsable);
  EXPECT_TRUE(unparsable.error().message().starts_with("Invalid WebDAV server URL: "));
  EXPECT_EQ(webdav_endpoint(settings("http://h/dav")).display, "h/dav");
  // Text that is no URL stands in the canonical form unchanged, still followed by the user.
  EXPECT_EQ(webdav_endpoint(settings("not a url", "", "bob")).canonical, canonical("not a url", "bob"));
}

TEST(GuardWithinRoot, EachComponentIsOneSegmentAndDotDotIsRefused) {
  auto root = net::Url::parse("https://h/dav/");
  ASSERT_TRUE(root);
  struct Case {
    std::string path;
    bool collection;
    std::string url;
  };
  // The flag decides the closing slash, even for the root itself: an empty path gives "/dav/" as a
  // collection and "/dav" otherwise. "..b" is an ordinary name, and "#", "?" and "%" are escaped
  // because they would otherwise start a fragment, a query or an escape.
  const Case cases[] = {
      {"/Reports/2024 Q1.pdf", false, "https://h/dav/Reports/2024%20Q1.pdf"},
      {"/a/..b", false, "https://h/dav/a/..b"},
      {"", true, "https://h/dav/"},
      {"", false, "https://h/dav"},
      {"/Docs/", true, "https://h/dav/Docs/"},
      {"/x#y?z%.txt", false, "https://h/dav/x%23y%3Fz%25.txt"},
      {"/\u00e9t\u00e9", false, "https://h/dav/%C3%A9t%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto url = guard_within_root(*root, c.path, c.collection);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->text(), c.url);
  }
  // "/a/../b" would resolve to "/b", still below the root, yet it is refused: the ".." segment
  // itself is the reason, not where it leads.
  auto escape = guard_within_root(*root, "/a/../b", false);
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error().message(),
            "Refusing to operate on a path that escapes the source root: /a/../b");
}

}  // namespace
}  // namespace kendrivel::network
