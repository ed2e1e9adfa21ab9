// Signature Version 4 of S3 requests, compared with botocore's signatures of the same requests,
// and the mapping of refused replies to network errors.
#include <gtest/gtest.h>

#include <fstream>

#include "network/s3_config.h"
#include "network/s3_requests.h"
#include "network/s3_signing.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel::network {
namespace {

using Kind = NetworkErrorKind;

// One request to be signed both here and by botocore. The defaults describe a request without a
// body in us-east-1, so a case spells out only what it varies.
struct SigningCase {
  std::string name;
  std::string method;
  std::string path;  // as sent
  // Raw names and values; canonical_query_string encodes and sorts them.
  QueryPairs query{};
  // Signed together with host, x-amz-content-sha256 and x-amz-date.
  HeaderPairs extra_headers{};
  // Lower-case hex SHA-256 of the body. It must match the x-amz-content-sha256 header, which is
  // filled from this same field.
  std::string payload_hash{kEmptyPayloadSha256};
  std::string region = "us-east-1";
  std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
};

TEST(S3Signing, SignaturesEqualBotocoresForTheSameRequests) {
  // The hash of the batch delete case's body. The same digest appears there in base64 as the
  // checksum header, so both encodings enter one signature.
  const std::string body_hash = lower_hex(sha256_bytes("<Delete/>"));
  const std::vector<SigningCase> cases = {
      {"bucket listing", "GET", "/", {{"list-type", "2"}, {"prefix", ""}, {"max-keys", "1000"}}},
      {"query with spaces, slashes and é",
       "GET",
       "/",
       {{"list-type", "2"}, {"prefix", "my docs/é/"}, {"continuation-token", "a+b/c=="}}},
      {"unicode key", "GET", "/" + encode_key("Bücher/naïve résumé ☺.txt")},
      {"key with reserved characters", "HEAD", "/" + encode_key("a b/+c~d=e&f(1).txt")},
      {"empty query value", "POST", "/", {{"delete", ""}},
       {{"x-amz-checksum-sha256", base64(sha256_bytes("<Delete/>"))}}, body_hash},
      {"copy source", "PUT", "/" + encode_key("to/x.txt"), {},
       {{"x-amz-copy-source", "/bucket/" + encode_key("from/a b.txt")}}},
      {"empty body put", "PUT", "/" + encode_key("folder/")},
      {"other region", "DELETE", "/" + encode_key("k"), {}, {}, std::string(kEmptyPayloadSha256),
       "eu-west-1"},
      {"secret longer than a block", "GET", "/k", {}, {}, std::string(kEmptyPayloadSha256),
       "us-east-1", std::string(80, 'k')},
  };
  // The port is part of the Host header and therefore of the signature.
  const std::string host = "bucket.s3.example.test:9000";
  const std::string timestamp = "20240501T123456Z";

  Json requests = Json::array();
  std::vector<std::string> ours;
  for (const SigningCase& c : cases) {
    const std::string query = canonical_query_string(c.query);
    HeaderPairs headers = {{"host", host},
                           {"x-amz-content-sha256", c.payload_hash},
                           {"x-amz-date", timestamp}};
    // Appending leaves the headers unsorted: x-amz-checksum-sha256 lands after x-amz-date.
    // Signature Version 4 needs them sorted by name, so these cases also exercise the ordering.
    headers.insert(headers.end(), c.extra_headers.begin(), c.extra_headers.end());
    ours.push_back(sign_request_v4({.method = c.method,
                                    .canonical_uri = c.path,
                                    .canonical_query = query,
                                    .headers = headers,
                                    .payload_hash = c.payload_hash,
                                    .timestamp = timestamp,
                                    .region = c.region,
                                    .access_key_id = "AKIDEXAMPLE",
                                    .secret_access_key = c.secret}));
    Json sent_headers = Json::object();
    for (const auto& [name, value] : headers) {
      // Host and date reach the script through the URL and the timestamp instead, so they are not
      // passed a second time as headers.
      if (name != "host" && name != "x-amz-date") sent_headers[name] = value;
    }
    requests.push_back({{"method", c.method},
                        {"url", "http://" + host + c.path + (query.empty() ? "" : "?" + query)},
                        {"headers", sent_headers},
                        {"timestamp", timestamp},
                        {"region", c.region},
                        {"access_key_id", "AKIDEXAMPLE"},
                        {"secret", c.secret}});
  }
  testing::TempDir dir;
  const auto input = dir.path() / "requests.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the child process opens it.
  std::ofstream(input) << requests.dump();
  testing::ChildProcess python({"/usr/bin/python3",
                                KENDRIVEL_SOURCE_DIR "/tests/network/botocore_signatures.py",
                                input.string()});
  ASSERT_EQ(python.wait(std::chrono::seconds(60)), 0) << python.stderr_text();
  const Json reference = Json::parse(python.stdout_text());
  // Results are matched to cases by index, so the sizes must agree before the loop below.
  ASSERT_EQ(reference.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // The credential scope takes its date, 20240501, from the first eight characters of the
    // timestamp. Only the header list and the signature come from botocore, so a wrong scope on
    // our side shows up too.
    const std::string expected = fmt::format(
        "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240501/{}/s3/aws4_request, SignedHeaders={}, "
        "Signature={}",
        cases[i].region, reference[i]["signed_headers"].get<std::string>(),
        reference[i]["signature"].get<std::string>());
    EXPECT_EQ(ours[i], expected) << cases[i].name;
  }
}

TEST(S3Signing, CanonicalQueryEncodesEveryByteAndKeepsEmptyValues) {
  // Pairs come out sorted by name, whatever order they went in. A slash becomes %2F in a query
  // value, unlike in a key's path, and an empty value keeps its equals sign, as in "delete=".
  EXPECT_EQ(canonical_query_string({{"prefix", "a b/é"}, {"delete", ""}, {"list-type", "2"}}),
            "delete=&list-type=2&prefix=a%20b%2F%C3%A9");
  EXPECT_EQ(canonical_query_string({}), "");
}

TEST(S3Signing, AmzDateIsUtcAndClampsBeforeTheEpoch) {
  EXPECT_EQ(format_amz_date(1714566896).timestamp, "20240501T123456Z");
  EXPECT_EQ(format_amz_date(1714566896).date, "20240501");
  // Five seconds before the epoch gives the epoch itself, not a date in 1969.
  EXPECT_EQ(format_amz_date(-5).timestamp, "19700101T000000Z");
  // The leap day of 2000, a century year that has one because it is divisible by 400.
  EXPECT_EQ(format_amz_date(951782400).date, "20000229");
}

TEST(S3Signing, EmptyPayloadHashIsTheDigestOfNothing) {
  // Guards the constant that stands in for hashing whenever a request has no body.
  EXPECT_EQ(lower_hex(sha256_bytes("")), kEmptyPayloadSha256);
}

TEST(S3Errors, CodeDecidesBeforeStatus) {
  struct Case {
    int status;
    std::optional<S3ErrorBody> body;
    // The region the server names for the bucket, if it does; ReplyRegionHeaderAndBodyAreRead
    // shows it coming from the x-amz-bucket-region header.
    std::optional<std::string> hint;
    Kind kind;
    std::string text;
  };
  // A known code outranks the status: NoSuchBucket with 404 is kOther, while a bare 404 is
  // kNotFound, and InternalError is temporary even with 200. An unknown code such as "Weird"
  // leaves the decision to the status, so 503 is temporary and 400 is not.
  const std::vector<Case> cases = {
      {403, S3ErrorBody{"SignatureDoesNotMatch", "bad"}, {}, Kind::kAuthenticationFailed,
       "SignatureDoesNotMatch: bad (ListObjectsV2, HTTP 403)"},
      {400, S3ErrorBody{"AuthorizationHeaderMalformed", "region"}, "eu-west-1", Kind::kOther,
       "The bucket is in region \"eu-west-1\" — update the Region field and try again. "
       "(AuthorizationHeaderMalformed: region (ListObjectsV2, HTTP 400))"},
      {301, {}, {}, Kind::kOther,
       "The bucket appears to be in a different region — check the Region field. "
       "(ListObjectsV2 (HTTP 301))"},
      {404, {}, {}, Kind::kNotFound, "ListObjectsV2 (HTTP 404)"},
      {503, S3ErrorBody{"Weird", ""}, {}, Kind::kTemporary, "Weird (ListObjectsV2, HTTP 503)"},
      {400, S3ErrorBody{"Weird", ""}, {}, Kind::kOther, "Weird (ListObjectsV2, HTTP 400)"},
      {403, S3ErrorBody{"accessdenied", ""}, {}, Kind::kPermissionDenied,
       "accessdenied (ListObjectsV2, HTTP 403)"},
      {404, S3ErrorBody{"NoSuchBucket", "gone"}, {}, Kind::kOther,
       "The bucket does not exist, or these credentials cannot see it — check the bucket name "
       "and region. (NoSuchBucket: gone (ListObjectsV2, HTTP 404))"},
      {200, S3ErrorBody{"InternalError", "x"}, {}, Kind::kTemporary,
       "InternalError: x (ListObjectsV2, HTTP 200)"},
      {507, {}, {}, Kind::kInsufficientStorage, "ListObjectsV2 (HTTP 507)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_s3_error(c.status, c.body, c.hint, "ListObjectsV2"),
              network_error(c.kind, c.text, {.status = static_cast<uint16_t>(c.status)}));
  }
}

TEST(S3Errors, ReplyRegionHeaderAndBodyAreRead) {
  // The code says the region is wrong and the header says which one is right, so the message has
  // to combine both parts of the reply.
  net::Response reply{.status = 400,
                      .headers = {{"x-amz-bucket-region", "eu-west-1"}},
                      .body = "<?xml version=\"1.0\"?><Error><Code>PermanentRedirect</Code>"
                              "<Message>m</Message></Error>"};
  EXPECT_NE(s3_error_from_response(reply, "HeadObject").message().find("\"eu-west-1\""),
            std::string::npos);
  // An HTML page, as a proxy might send, is not an S3 error document. None of its text reaches the
  // message, and the status alone decides the kind.
  net::Response html{.status = 403, .body = "<html><body>no</body></html>"};
  EXPECT_EQ(s3_error_from_response(html, "DeleteObject"),
            network_error(Kind::kPermissionDenied, "DeleteObject (HTTP 403)", {.status = 403}));
}

}  // namespace
}  // namespace kendrivel::network
