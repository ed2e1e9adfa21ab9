// The settings of S3 sources: what is refused before any request, the mapping of paths to keys
// under a base prefix, request URLs in both addressings, and the endpoint identity.
#include <gtest/gtest.h>

#include "network/s3_config.h"
#include "network/s3_objects.h"

namespace kendrivel::network {
namespace {

// The smallest settings that parse; each test overwrites or adds only the fields it is about.
Json base_config() {
  return {{"bucket", "photos"}, {"access_key_id", "AKID"}};
}

// For settings that must parse. Refusals are tested on parse_s3_config directly, since this helper
// reads the value in any case.
S3Config parsed(Json config) {
  auto result = parse_s3_config(config, {{"secret_access_key", "s"}});
  EXPECT_TRUE(result) << result.error().message();
  return *result;
}

TEST(S3Config, RefusesBadSettingsBeforeAnyRequest) {
  struct Case {
    Json changes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{{"bucket", "  "}}, "A bucket name is required"},
      {{{"bucket", "a b"}}, "Invalid bucket name: a b"},
      {{{"bucket", "a/b"}}, "Invalid bucket name: a/b"},
      {{{"access_key_id", ""}}, "An access key ID is required"},
      {{{"endpoint_url", "http://minio.local:9000"}},
       "This endpoint uses an insecure (http://) connection. Enable \"Allow insecure HTTP\" to "
       "connect over cleartext."},
      {{{"endpoint_url", "ftp://minio.local"}}, "Unsupported endpoint URL scheme: ftp"},
      {{{"endpoint_url", "https://minio.local/s3"}},
       "Endpoint URL must not include a path — use the base prefix field instead"},
      {{{"bucket", "my.photos"}},
       "Bucket \"my.photos\" contains a dot. Amazon S3 cannot serve a matching TLS certificate "
       "for such a bucket over HTTPS, so Kendrivel cannot connect to it. Use a bucket whose name "
       "has no dots."},
      {{{"base_prefix", "a/../b"}}, "The base prefix must not contain '..'"},
  };
  // Each case starts again from valid settings, so only the changed field can be at fault. The
  // secrets are null, so the expected text also shows that the setting is judged before a missing
  // secret is reported.
  for (const Case& c : cases) {
    Json config = base_config();
    config.update(c.changes);
    auto result = parse_s3_config(config, nullptr);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), network_error(NetworkErrorKind::kOther, c.text));
  }
}

TEST(S3Config, ReadsDefaultsAndStripsUserInformation) {
  S3Config config = parsed(base_config());
  EXPECT_EQ(config.region, "us-east-1");
  EXPECT_EQ(config.endpoint.text(), "https://s3.us-east-1.amazonaws.com/");
  Json custom = base_config();
  // The dotted bucket refused for Amazon above is accepted with this endpoint and path style,
  // which keeps the bucket in the path and out of the host name that the certificate must match.
  custom.update({{"endpoint_url", " https://user:pw@minio.local:9000/ "},
                 {"bucket", "my.photos"},
                 {"path_style", true},
                 {"base_prefix", "/photos//2024/./"}});
  config = parsed(custom);
  EXPECT_EQ(config.endpoint.text(), "https://minio.local:9000/");
  // Empty and "." segments are dropped and the prefix ends in exactly one slash, whereas ".." is
  // refused rather than resolved.
  EXPECT_EQ(config.base_prefix, "photos/2024/");
  EXPECT_EQ(s3_request_url(config, "a b/é.txt")->text(),
            "https://minio.local:9000/my.photos/a%20b/%C3%A9.txt");
}

TEST(S3Config, MapsPathsAndKeysUnderTheBasePrefix) {
  Json with_prefix = base_config();
  with_prefix["base_prefix"] = "photos/";
  const S3Config config = parsed(with_prefix);
  // Paths start with a slash and keys do not: "/x/y.jpg" under "photos/" is "photos/x/y.jpg". A
  // folder's marker key and its listing prefix are the same text, ending in a slash.
  EXPECT_EQ(*object_key(config, "/x/y.jpg"), "photos/x/y.jpg");
  EXPECT_EQ(*folder_marker_key(config, "/x"), "photos/x/");
  EXPECT_EQ(*listing_prefix(config, ""), "photos/");
  EXPECT_EQ(*listing_prefix(config, "/x"), "photos/x/");
  EXPECT_EQ(path_of_key(config, "photos/x/"), (KeyPath{"/x", true}));
  EXPECT_EQ(path_of_key(config, "photos/x/y"), (KeyPath{"/x/y", false}));
  // These keys have no path: the prefix itself, a neighbour that merely begins with the same
  // letters, one with an empty segment, one with "..", and one outside the prefix.
  for (const char* key : {"photos/", "photosx/y", "photos/a//b", "photos/a/../b", "other"}) {
    EXPECT_FALSE(path_of_key(config, key)) << key;
  }
  // The root can be listed, as "" above shows, but it names no object.
  EXPECT_EQ(object_key(config, "").error().message(), "The source root has no object key");
  // Leading slashes are dropped, but inner or trailing ones are refused: S3 treats "a//b" and
  // "a/b" as different keys, so tidying them up would address another object.
  EXPECT_EQ(*normalize_s3_path("//a/b"), "a/b");
  EXPECT_EQ(normalize_s3_path("/a/").error().message(), "Invalid path (trailing slash): /a/");
  EXPECT_EQ(normalize_s3_path("/a//b").error().message(), "Invalid path (empty segment): /a//b");
  EXPECT_EQ(normalize_s3_path("/a/./b").error().message(), "Invalid path (contains '.'): /a/./b");
  // A key ending in a slash is itself a folder, so "/a/b" counts here; in the next key the last
  // segment is a file and only its parents count. Both give the same set.
  EXPECT_EQ(folder_paths_for_key(config, "photos/a/b/"), (std::set<std::string>{"/a", "/a/b"}));
  EXPECT_EQ(folder_paths_for_key(config, "photos/a/b/c.txt"),
            (std::set<std::string>{"/a", "/a/b"}));
  EXPECT_TRUE(folder_paths_for_key(config, "elsewhere/a/b").empty());
}

TEST(S3Config, EncodesKeysAndBuildsVirtualHostedUrls) {
  // Slashes stay as they are, doubled ones included, since they belong to the key. Other
  // characters are escaped byte by byte in UTF-8, so "é" gives two escapes, while "~" is left
  // alone.
  EXPECT_EQ(encode_key("a b//c/"), "a%20b//c/");
  EXPECT_EQ(encode_key("é/+~"), "%C3%A9/%2B~");
  const S3Config config = parsed(base_config());
  // Without path style the bucket moves into the host name, and an empty key leaves the bare "/".
  EXPECT_EQ(s3_request_url(config, "")->text(), "https://photos.s3.us-east-1.amazonaws.com/");
  EXPECT_EQ(s3_request_url(config, "x/y z")->text(),
            "https://photos.s3.us-east-1.amazonaws.com/x/y%20z");
}

// The canonical form is what tells whether two settings mean one location; the display form is for
// reading. s3_endpoint works on the unparsed settings and takes no secrets.
TEST(S3Config, EndpointIsTheSameForEverySpellingOfOneLocation) {
  auto endpoint = [](Json changes) {
    Json config = base_config();
    config.update(changes);
    return s3_endpoint(config);
  };
  const ConnectorEndpoint amazon = endpoint({{"base_prefix", "/a/b/"}});
  // The region is left out: within Amazon's public regions a bucket name is unique, so the region
  // adds nothing to the identity.
  EXPECT_EQ(amazon.canonical, "https://photos.s3.amazonaws.com/a/b/");
  EXPECT_EQ(amazon.display, "s3://photos/a/b");
  EXPECT_EQ(endpoint({{"base_prefix", "a/b"}, {"endpoint_url", "https://s3.eu-west-1.amazonaws.com"}})
                .canonical,
            amazon.canonical);
  // The bucket already stands in this host name, and the region follows a dash instead of a dot;
  // both spellings lead to the same identity.
  EXPECT_EQ(endpoint({{"base_prefix", "a//b"},
                      {"endpoint_url", "https://photos.s3-eu-west-1.amazonaws.com/"}})
                .canonical,
            amazon.canonical);
  // The canonical form lowers the case of the host and writes the default port out; the display
  // form omits that port but keeps an unusual one such as 9000.
  const ConnectorEndpoint minio = endpoint({{"endpoint_url", "https://MinIO.local"}});
  EXPECT_EQ(minio.canonical, "https://minio.local:443/photos/");
  EXPECT_EQ(minio.display, "minio.local/photos");
  EXPECT_EQ(endpoint({{"endpoint_url", "https://minio.local:443"}}).canonical, minio.canonical);
  EXPECT_EQ(endpoint({{"endpoint_url", "https://minio.local:443"}}).display, minio.display);
  EXPECT_EQ(endpoint({{"endpoint_url", "http://minio.local:9000"}}).display,
            "minio.local:9000/photos");
  // Text that does not parse as a URL still gets an identity, made of the raw text, a NUL as
  // separator, and the bucket.
  const ConnectorEndpoint raw = endpoint({{"endpoint_url", "not a url"}});
  EXPECT_EQ(raw.display, "not a url/photos");
  // The length is needed because the constructor would otherwise stop at the NUL: 9 characters,
  // the NUL and the 7 of "photos/" make 17.
  EXPECT_EQ(raw.canonical, std::string("not a url\0photos/", 17));
}

}  // namespace
}  // namespace kendrivel::network
