#include "network/descriptor.h"

#include <gtest/gtest.h>

namespace kendrivel::network {
namespace {

TEST(ConnectorDescriptor, WebDavFormAsTheInterfaceReadsIt) {
  Json json = descriptor_to_json(webdav_descriptor());
  EXPECT_EQ(json["id"], "webdav");
  EXPECT_EQ(json["displayName"], "WebDAV");
  EXPECT_EQ(json["capabilities"].dump(),
            R"({"atomicRename":true,"serverSideCopy":true,"cursorSync":false})");
  ASSERT_EQ(json["fields"].size(), 6u);
  EXPECT_EQ(
      json["fields"][1].dump(),
      R"({"key":"username","label":"Username","kind":"text","required":true,"secret":false})");
  EXPECT_EQ(json["fields"][2]["kind"], "password");
  EXPECT_EQ(json["fields"][2]["secret"], true);
  for (int toggle : {4, 5}) {
    EXPECT_EQ(json["fields"][toggle]["kind"], "toggle");
    EXPECT_EQ(json["fields"][toggle]["defaultValue"], false);
  }
  EXPECT_EQ(json["fields"][5]["label"], "Trust self-signed certificate");
  for (const Json& field : json["fields"]) EXPECT_FALSE(field.contains("options"));
}

TEST(ConnectorDescriptor, S3RegionHasPlaceholderAndDefault) {
  Json json = descriptor_to_json(s3_descriptor());
  EXPECT_EQ(json["displayName"], "Amazon S3");
  EXPECT_EQ(json["capabilities"]["atomicRename"], false);
  EXPECT_EQ(json["fields"][1].dump(),
            R"({"key":"region","label":"Region","kind":"text","required":true,)"
            R"("defaultValue":"us-east-1","placeholder":"us-east-1","secret":false})");
}

TEST(SplitSettings, TheFieldsSecretFlagAloneDecides) {
  struct Case {
    const char* label;
    ConnectorDescriptor descriptor;
    Json config;
    Json secrets;
    const char* stored;
    const char* secret;
  };
  const Case cases[] = {
      {"S3 keeps its endpoint settings and drops what is no field", s3_descriptor(),
       Json::parse(R"({"bucket":"b","endpoint_url":"http://x","path_style":true,"password":"p"})"),
       Json::parse(R"({"secret_access_key":"k"})"),
       R"({"bucket":"b","endpoint_url":"http://x","path_style":true})",
       R"({"secret_access_key":"k"})"},
      {"a password sent as config is a secret", webdav_descriptor(),
       Json::parse(R"({"server_url":"https://h/","password":"pw"})"), Json(),
       R"({"server_url":"https://h/"})", R"({"password":"pw"})"},
      {"nulls", webdav_descriptor(), Json(), Json(), "{}", "{}"},
      {"secrets win a clash", webdav_descriptor(), Json::parse(R"({"username":"a"})"),
       Json::parse(R"({"username":"b"})"), R"({"username":"b"})", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SplitSettings split = split_settings(c.descriptor, c.config, c.secrets);
    EXPECT_EQ(split.stored.dump(), c.stored);
    EXPECT_EQ(split.secrets.dump(), c.secret);
  }
}

TEST(NetworkCredentialKey, IsTheHexDigestOfIdAndEndpointApart) {
  const std::string key = network_credential_key("webdav", "https://h:443/dav/");
  ASSERT_EQ(key.size(), 72u);
  EXPECT_TRUE(key.starts_with("network-"));
  EXPECT_EQ(key.substr(8).find_first_not_of("0123456789abcdef"), std::string::npos);
  // printf 's3\0' | sha256sum
  EXPECT_EQ(network_credential_key("s3", ""),
            "network-bb0c733dd7b08b5700acaed7fe06a5a8aa71877c6e73d9abc3ccfdc30cce3baf");
  EXPECT_NE(network_credential_key("webdav", "x"), network_credential_key("webda", "vx"));
  EXPECT_NE(network_credential_key("webdav", "x"), network_credential_key("s3", "x"));
}

}  // namespace
}  // namespace kendrivel::network
