// The S3 operations against a scripted server, for replies a real server gives rarely: a file
// key held back at the end of a truncated page and continued as a folder on the next, a truncated
// page without a token, per-key refusals in a DeleteObjects reply, an error inside a 200 reply.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/ranges.h>

#include "net/curl_http_client.h"
#include "network/digests.h"
#include "network/s3_connector.h"
#include "network/s3_enumerate.h"
#include "network/s3_objects.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace kendrivel::network {
namespace {

using Kind = NetworkErrorKind;
using testing::HttpServer;
using testing::Reply;
using testing::ServedRequest;

// Keys go into the XML unescaped and in the order given, so callers pass plain keys already in
// listing order. Token and truncated flag are independent, which lets a test build a truncated
// page that names no next token. Every object gets size 1 and the same modification time.
std::string listing(std::vector<std::string> keys, std::optional<std::string> token,
                    bool truncated) {
  std::string xml = "<ListBucketResult>";
  for (const std::string& key : keys) {
    xml += "<Contents><Key>" + key + "</Key><Size>1</Size>"
           "<LastModified>2024-05-01T12:34:56.000Z</LastModified></Contents>";
  }
  if (token) xml += "<NextContinuationToken>" + *token + "</NextContinuationToken>";
  return xml + "<IsTruncated>" + (truncated ? "true" : "false") + "</IsTruncated></ListBucketResult>";
}

class S3Scripted : public ::testing::Test {
 protected:
  // Path style puts the bucket in the request path, so the routes below are registered on
  // "/bucket". The check is an EXPECT because the ASSERT macros return without a value and cannot
  // be used in a function that returns one.
  S3Config config() {
    auto parsed = parse_s3_config({{"bucket", "bucket"},
                                   {"access_key_id", "AKID"},
                                   {"endpoint_url", server_.url("/")},
                                   {"allow_insecure", true},
                                   {"path_style", true}},
                                  {{"secret_access_key", "secret"}});
    EXPECT_TRUE(parsed);
    return *parsed;
  }

  // GoogleTest builds a new fixture for each test, so routes and recorded requests never carry
  // over from one test to the next.
  HttpServer server_;
  // Both clients have default options here. S3Tls below makes the second one accept untrusted
  // certificates instead.
  S3Clients clients_{std::make_shared<net::CurlHttpClient>(), std::make_shared<net::CurlHttpClient>()};
};

TEST_F(S3Scripted, AFileKeyAtTheEndOfAPageWaitsForTheNextAndTurnsOutAFolder) {
  // The token in the request target chooses the page: a request without "t2" gets the first page,
  // which hands out "t2".
  server_.route("GET", "/bucket", [](const ServedRequest& request) {
    if (request.target.find("continuation-token=t2") != std::string::npos) {
      return Reply{.body = listing({"q/r/s"}, std::nullopt, false)};
    }
    return Reply{.body = listing({"p.txt", "q/r"}, "t2", true)};
  });
  auto first = s3_enumerate(clients_, config(), std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  // "q/r" ends the page, and a key such as "q/r/s" may still follow, so neither it nor its parent
  // "/q" is listed yet.
  ASSERT_EQ(first->entries.size(), 1u);
  EXPECT_EQ(first->entries[0].path, "/p.txt");
  ASSERT_TRUE(first->has_more);
  // The cursor is text that a caller hands back on the next call. Decoding it shows what crosses
  // the page boundary: the last key listed and the objects still undecided.
  auto cursor = enum_cursor_from_text(*first->cursor);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->prev, "p.txt");
  ASSERT_EQ(cursor->pending.size(), 1u);
  // The held object keeps its size and time along with its key. 1714566896 is 2024-05-01T12:34:56Z
  // in Unix seconds, with the milliseconds dropped.
  EXPECT_EQ(cursor->pending[0], (ObjectSummary{"q/r", 1, 1714566896}));

  auto second = s3_enumerate(clients_, config(), *first->cursor);
  ASSERT_TRUE(second);
  std::vector<std::pair<std::string, bool>> items;
  for (const auto& entry : second->entries) items.emplace_back(entry.path, entry.is_folder);
  // "q/r/s" begins with "q/r/", so the held key comes out as a folder and no file entry for it
  // appears. Parents precede their children: "/q", then "/q/r", then the file.
  EXPECT_EQ(items, (std::vector<std::pair<std::string, bool>>{
                       {"/q", true}, {"/q/r", true}, {"/q/r/s", false}}));
  EXPECT_FALSE(second->has_more);
  EXPECT_FALSE(second->cursor);
}

TEST_F(S3Scripted, OnlyFileKeysTheNextPageCouldContinueAsFoldersAreHeldBack) {
  // Page by page as the server gives them; each case's cursors hold back only `held`.
  struct Case {
    std::vector<std::vector<std::string>> pages;
    // One list for each page but the last, since the last page returns no cursor. With three pages
    // there are two lists.
    std::vector<std::vector<std::string>> held;
    // Entries of all pages joined in order, folders marked with a trailing slash.
    std::vector<std::string> listed;
  };
  // The last two cases differ only in what decides "a". In the second, "a/b" arrives and makes it
  // a folder, listed after the "a-x" entries because '-' sorts before '/'. In the third, "b" sorts
  // past anything starting with "a/", so "a" is a file and is listed ahead of "a-x".
  const std::vector<Case> cases = {
      // A folder marker begins every key of its folder, which is listed as it comes; only a
      // page's last file key waits, for a next page that may continue it.
      {{{"f/", "f/1"}, {"f/2", "f/3"}, {"g"}},
       {{"f/1"}, {"f/3"}},
       {"/f/", "/f/1", "/f/2", "/f/3", "/g"}},
      // A file key that keys sorting before "a/" begin with waits until a key decides it.
      {{{"a", "a-x/1"}, {"a-x/2", "a/b"}, {"c"}},
       {{"a", "a-x/1"}, {"a/b"}},
       {"/a-x/", "/a-x/1", "/a-x/2", "/a/", "/a/b", "/c"}},
      {{{"a", "a-x/1"}, {"a-x/2", "b"}},
       {{"a", "a-x/1"}},
       {"/a", "/a-x/", "/a-x/1", "/a-x/2", "/b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", c.listed));
    HttpServer server;
    server.route("GET", "/bucket", [&](const ServedRequest& request) {
      size_t index = 0;
      if (auto at = request.target.find("continuation-token=p"); at != std::string::npos) {
        // "continuation-token=p" is 20 characters long, so the substring starts at the page
        // number. std::stoul stops at the first character that is not a digit, so query parameters
        // after the token do no harm.
        index = std::stoul(request.target.substr(at + 20));
      }
      const bool more = index + 1 < c.pages.size();
      return Reply{.body = listing(c.pages[index],
                                   more ? std::optional(fmt::format("p{}", index + 1)) : std::nullopt,
                                   more)};
    });
    Json settings = {{"bucket", "bucket"}, {"access_key_id", "AKID"},
                     {"endpoint_url", server.url("/")}, {"allow_insecure", true},
                     {"path_style", true}};
    const S3Config s3 = *parse_s3_config(settings, {{"secret_access_key", "s"}});
    std::vector<std::string> listed;
    std::optional<std::string> cursor;
    for (size_t page = 0; page < c.pages.size(); ++page) {
      auto result = s3_enumerate(clients_, s3, cursor);
      ASSERT_TRUE(result) << result.error().message();
      for (const auto& entry : result->entries) {
        listed.push_back(entry.path + (entry.is_folder ? "/" : ""));
      }
      ASSERT_EQ(result->has_more, page + 1 < c.pages.size());
      // Leaving here on the last page keeps the cursor dereference and the c.held[page] lookup
      // below within bounds.
      if (!result->has_more) break;
      // The position is the server's own token, kept apart from the cursor text that also holds
      // the pending keys.
      EXPECT_EQ(result->position, fmt::format("p{}", page + 1));
      auto read = enum_cursor_from_text(*result->cursor);
      ASSERT_TRUE(read);
      std::vector<std::string> held;
      for (const ObjectSummary& object : read->pending) held.push_back(object.key);
      EXPECT_EQ(held, c.held[page]) << "page " << page;
      // Passing the cursor back is the only way the held keys reach the next call, so dropping
      // this line would restart the listing at page 0.
      cursor = result->cursor;
    }
    EXPECT_EQ(listed, c.listed);
  }
}

TEST_F(S3Scripted, AChainOfHeldBackKeysLongerThanAnyKeyIsRefused) {
  std::vector<std::string> keys;
  // "a", "a-", "a--", …: '-' sorts before '/', so each could still become a folder.
  for (size_t dashes = 0; dashes < 1026; ++dashes) keys.push_back("a" + std::string(dashes, '-'));
  server_.route("GET", "/bucket", [&](const ServedRequest&) {
    return Reply{.body = listing(keys, "next", true)};
  });
  auto page = s3_enumerate(clients_, config(), std::nullopt);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(),
            "The server's listing ended a page with 1026 keys that each begin the next; no valid "
            "listing holds more than 1024.");
}

TEST_F(S3Scripted, ATruncatedPageWithoutATokenIsNeverTakenForTheWholeListing) {
  // IsTruncated is true but there is no NextContinuationToken, so the caller can neither go on nor
  // know that the listing is complete.
  server_.route("GET", "/bucket", [](const ServedRequest&) {
    return Reply{.body = listing({"a"}, std::nullopt, true)};
  });
  auto page = s3_enumerate(clients_, config(), std::nullopt);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(),
            "The server reported more results but returned no continuation token (ListObjectsV2 "
            "enumerate). Refusing to treat a partial listing as a complete one.");
  // The callback returns success, so a failure can only come from the listing itself. Without it a
  // sweep would appear to have covered every key after seeing one page.
  EXPECT_FALSE(s3::sweep_keys(clients_, config(), "", [](std::vector<std::string>&) {
    return Status{};
  }));
}

TEST_F(S3Scripted, AContinuationTokenSeenBeforeInTheListingEndsItWithAnError) {
  // Each cycle as the tokens a server hands out: the page asked without a token first.
  for (const std::vector<std::string>& cycle :
       {std::vector<std::string>{"A", "A"}, std::vector<std::string>{"A", "B", "A"}}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(cycle, " -> ")));
    HttpServer server;
    size_t pages = 0;
    server.route("GET", "/bucket", [&](const ServedRequest&) {
      // The post-increment gives the first request cycle[0]. The min repeats the last token once
      // the script runs out, so the index stays in range if a caller asks for more pages than
      // expected.
      const std::string token = cycle[std::min(pages++, cycle.size() - 1)];
      // The keys differ from page to page (k1, k2, …), so only the repeated token can reveal the
      // loop.
      return Reply{.body = listing({fmt::format("k{}", pages)}, token, true)};
    });
    Json settings = {{"bucket", "bucket"}, {"access_key_id", "AKID"},
                     {"endpoint_url", server.url("/")}, {"allow_insecure", true},
                     {"path_style", true}};
    auto swept = s3::sweep_keys(clients_, *parse_s3_config(settings, {{"secret_access_key", "s"}}),
                                "", [](std::vector<std::string>&) { return Status{}; });
    ASSERT_FALSE(swept);
    EXPECT_EQ(swept.error().message(),
              "The server gave a continuation token it had given before in this listing "
              "(ListObjectsV2 sweep); the listing would never end.");
    // The listing stops on the reply that repeats a token, with no further request: "A -> A" takes
    // two requests and "A -> B -> A" takes three. The longer cycle shows that comparing with the
    // previous token alone is not enough.
    EXPECT_EQ(pages, cycle.size());
    // The handler reads this counter, so resetting it replays the script from its first token for
    // the connector.
    pages = 0;
    S3Connector connector(clients_);
    auto listed = connector.list_children({.config = settings, .secrets = {{"secret_access_key", "s"}}}, "");
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().message().find("given before"), std::string::npos);
  }
  server_.route("GET", "/bucket", [](const ServedRequest&) {
    return Reply{.body = listing({"a"}, "same", true)};
  });
  auto first = s3_enumerate(clients_, config(), std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  // The first call was given "same" and succeeded. The second call receives that token through the
  // cursor and fails when the server returns it again.
  auto again = s3_enumerate(clients_, config(), *first->cursor);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("given before"), std::string::npos);
}

TEST_F(S3Scripted, ListingsAskForUrlEncodedKeysAndRefuseNamesNoDiskCanHold) {
  server_.route("GET", "/bucket", [](const ServedRequest&) {
    // Decoded, the first key holds a NUL byte and the second is "a/../b.txt". Both are left out
    // without failing the page. The third holds only unusual characters, U+0001 and U+FFFE, and is
    // kept.
    return Reply{.body = "<ListBucketResult><EncodingType>url</EncodingType>"
                         "<Contents><Key>keep%00evil.txt</Key><Size>1</Size></Contents>"
                         "<Contents><Key>a/%2E%2E/b.txt</Key><Size>1</Size></Contents>"
                         "<Contents><Key>ctl%01%EF%BF%BE.txt</Key><Size>18446744073709551615"
                         "</Size></Contents><IsTruncated>false</IsTruncated></ListBucketResult>"};
  });
  auto page = s3_enumerate(clients_, config(), std::nullopt);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].path, "/ctl\x01\uFFFE.txt");
  EXPECT_EQ(page->entries[0].size, std::nullopt) << "2^64 - 1 is no size";
  // The encoding has to be requested, because XML 1.0 cannot carry characters such as U+0001
  // directly.
  EXPECT_NE(server_.requests().at(0).target.find("encoding-type=url"), std::string::npos);
}

TEST_F(S3Scripted, BatchDeleteIgnoresMissingKeysAndStopsAtTheFirstRefusal) {
  int batch = 0;
  server_.route("POST", "/bucket", [&](const ServedRequest&) {
    ++batch;
    // The first reply reports a key that is already gone, which counts as deleted, so the second
    // batch is still sent. The second reply is a real refusal and ends the run.
    return Reply{.body = batch == 1
                             ? "<DeleteResult><Error><Key>k0001</Key><Code>NoSuchKey</Code>"
                               "</Error></DeleteResult>"
                             : "<DeleteResult><Error><Key>k1500</Key><Code>AccessDenied</Code>"
                               "<Message>no</Message></Error></DeleteResult>"};
  });
  std::vector<std::string> keys;
  // Zero padding makes each key five characters long. 2500 keys split into batches of 1000, 1000
  // and 500: k0000 to k0999, k1000 to k1999, and k2000 to k2499.
  for (int i = 0; i < 2500; ++i) keys.push_back(fmt::format("k{:04}", i));
  auto deleted = s3::delete_objects(clients_, config(), keys);
  ASSERT_FALSE(deleted);
  // The refusal arrives inside a successful HTTP reply, so the recorded status is 200 and the kind
  // comes from the S3 code alone. The text also names the refused key.
  EXPECT_EQ(deleted.error(), network_error(Kind::kPermissionDenied,
                                           "AccessDenied: no (k1500) (DeleteObjects, HTTP 200)",
                                           {.status = 200}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u) << "the third batch is not sent";
  EXPECT_EQ(requests[0].target, "/bucket?delete=");
  // All three digests cover the body exactly as sent, but the encodings differ: base64 for the
  // checksum and Content-MD5, lower-case hex for the hash that goes into the signature.
  EXPECT_EQ(requests[0].header("x-amz-checksum-sha256"), base64(sha256_bytes(requests[0].body)));
  EXPECT_EQ(requests[0].header("Content-MD5"), base64(md5_bytes(requests[0].body)));
  EXPECT_EQ(requests[0].header("x-amz-content-sha256"), lower_hex(sha256_bytes(requests[0].body)));
  // These two checks pin the batch boundary: k0999 is the last key of the first request and k1000
  // is not in it.
  EXPECT_NE(requests[0].body.find("<Key>k0999</Key>"), std::string::npos);
  EXPECT_EQ(requests[0].body.find("<Key>k1000</Key>"), std::string::npos);
}

TEST_F(S3Scripted, CopyFailsOnAnErrorDocumentInsideA200Reply) {
  // The path is matched as sent: the space becomes %20, "é" becomes its two UTF-8 bytes, and the
  // slash inside the key stays a slash.
  server_.route("PUT", "/bucket/to/b%20%C3%A9", [](const ServedRequest&) {
    return Reply{.body = "<Error><Code>InternalError</Code><Message>later</Message></Error>"};
  });
  auto copied = s3::copy_object(clients_, config(), "from/a é", "to/b é");
  ASSERT_FALSE(copied);
  // A 200 status alone would pass for success, so the body has to be read. InternalError counts as
  // transient, which tells callers that a later attempt may work.
  EXPECT_TRUE(copied.error().is_transient());
  EXPECT_EQ(server_.requests().at(0).header("x-amz-copy-source"), "/bucket/from/a%20%C3%A9");
  EXPECT_EQ(server_.requests().at(0).header("Content-Length"), "0");
}

TEST_F(S3Scripted, ARedirectIsNotFollowedSoTheSignatureNeverLeavesItsOrigin) {
  HttpServer elsewhere;
  // This is a valid empty listing, so following the redirect would make the call succeed and leave
  // a request in this server's record.
  elsewhere.route("GET", "/bucket", [](const ServedRequest&) { return Reply{.body = listing({}, {}, false)}; });
  server_.route("GET", "/bucket", [&](const ServedRequest&) {
    return Reply{.status = 307, .headers = {{"Location", elsewhere.url("/bucket")}}};
  });
  auto page = s3::list_objects_v2(clients_, config(), "", std::nullopt, std::nullopt, 1);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), network_error(NetworkErrorKind::kOther, "ListObjectsV2 (HTTP 307)", {.status = 307}));
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(S3Scripted, UploadsAboveTheSingleRequestLimitAreRefusedBeforeAnything) {
  testing::TempDir dir;
  const auto file = dir.path() / "huge.bin";
  // resize_file below needs an existing file, so an empty one is created first.
  std::ofstream(file).close();
  S3Connector connector(clients_);
  const ConnectorSettings settings{
      .config = {{"bucket", "bucket"}, {"access_key_id", "AKID"}, {"endpoint_url", server_.url("/")},
                 {"allow_insecure", true}, {"path_style", true}}};
  // 5ULL << 30 is 5368709120 bytes, and the first size is one byte more. It is shown as 5.1
  // because the figure is rounded up to the next tenth; "5.0 GB, larger than the 5 GB" would
  // contradict itself. An exact 6 GB stays 6.0.
  for (auto [size, shown] : {std::pair<uintmax_t, const char*>{(5ULL << 30) + 1, "5.1"},
                             std::pair<uintmax_t, const char*>{6ULL << 30, "6.0"}}) {
    std::filesystem::resize_file(file, size);  // sparse
    auto uploaded = connector.upload(settings, file, "/huge.bin");
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error().message(),
              fmt::format("This file is {} GB, larger than the 5 GB single-upload limit for S3 "
                          "sources. Uploading it is not supported yet.",
                          shown));
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST(S3Tls, CertificatesAreVerifiedUnlessTheSourceTrustsTheServer) {
  testing::TempDir dir;
  HttpServer server(testing::make_test_certificates(dir.path()));
  server.route("GET", "/bucket", [](const ServedRequest&) { return Reply{.body = listing({}, {}, false)}; });
  // The first client verifies certificates and the second accepts untrusted ones. The source's
  // allow_untrusted_cert setting decides which of them sends the request.
  S3Clients clients{std::make_shared<net::CurlHttpClient>(),
                    std::make_shared<net::CurlHttpClient>(
                        net::ClientOptions{.accept_untrusted_certificates = true})};
  Json settings = {{"bucket", "bucket"},
                   {"access_key_id", "AKID"},
                   {"endpoint_url", server.url("/")},
                   {"path_style", true}};
  auto verified = s3::list_objects_v2(clients, *parse_s3_config(settings, nullptr), "",
                                      std::nullopt, std::nullopt, 1);
  ASSERT_FALSE(verified);
  // The error carries a machine-readable remedy beside its message, so a caller can offer to trust
  // the certificate without parsing text.
  EXPECT_EQ(verified.error().remote()->remedy, RemoteFailure::Remedy::kTrustCertificate);
  // Nothing else changes between the two calls, so the different outcome is due to this setting
  // alone.
  settings["allow_untrusted_cert"] = true;
  EXPECT_TRUE(s3::list_objects_v2(clients, *parse_s3_config(settings, nullptr), "", std::nullopt,
                                  std::nullopt, 1));
}

}  // namespace
}  // namespace kendrivel::network
