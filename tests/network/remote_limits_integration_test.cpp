// The bounds every request of a network source carries, against scripted servers that misbehave
// on purpose: an S3 server that stops sending mid-body ends with the time-out within the test
// mode's short stall limit, and a WebDAV server that trickles its multistatus (so that no stall
// limit fires) is stopped by the call's cancellation within a second or two.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/curl_http_client.h"
#include "network/s3_objects.h"
#include "network/webdav_requests.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace kendrivel::network {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::HttpServer;
using testing::Reply;
using testing::ServedRequest;

class RemoteLimits : public ::testing::Test {
 protected:
  HttpServer server_;
  // One client fills both slots, so whichever slot a request picks, it goes through the same curl
  // client.
  std::shared_ptr<net::HttpClient> client_ = std::make_shared<net::CurlHttpClient>();
  ConnectorClients clients_{client_, client_};
};

TEST_F(RemoteLimits, AnS3ServerThatStopsMidBodyTimesOutWithinTheStallLimit) {
  // The fixture has already built client_ by now, so the limit has to be read after the client's
  // construction for these variables to count.
  testing::ScopedEnv test_mode("KENDRIVEL_E2E", "1");
  testing::ScopedEnv stall("KENDRIVEL_E2E_STALL_TIMEOUT_MS", "1000");
  // The 70-byte body leaves in pieces of 20 with five minutes between them. Four pieces mean three
  // gaps, so a complete answer would take a quarter of an hour.
  server_.route("GET", "/bucket", [](const ServedRequest&) {
    return Reply{.body = "<ListBucketResult><Contents><Key>a</Key></Contents></ListBucketResult>",
                 .piece_bytes = 20,
                 .piece_interval = std::chrono::minutes(5)};
  });
  auto config = parse_s3_config({{"bucket", "bucket"},
                                 {"access_key_id", "AKID"},
                                 {"endpoint_url", server_.url("/")},
                                 {"allow_insecure", true},
                                 {"path_style", true}},
                                {{"secret_access_key", "secret"}});
  ASSERT_TRUE(config) << config.error().message();

  const auto started = steady_clock::now();
  auto page = s3::list_objects_v2(clients_, *config, "", std::nullopt, std::nullopt, 10);
  const auto took = steady_clock::now() - started;
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code(), ErrorCode::kDeadlineExceeded) << page.error().message();
  EXPECT_TRUE(page.error().message().starts_with("The operation timed out: "))
      << page.error().message();
  // Five seconds leaves slack above the 1000 ms stall limit, yet lies far below the first
  // five-minute gap.
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(RemoteLimits, ATricklingWebDavListingEndsSoonAfterTheCancel) {
  std::string body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
  // Each entry is about 150 bytes, so 200 of them make some 30,000. At 20 bytes a second the whole
  // listing would take around 25 minutes, far beyond the two seconds allowed below.
  for (int i = 0; i < 200; ++i) {
    body += fmt::format(
        "<D:response><D:href>/dav/f{}.txt</D:href><D:propstat><D:prop><D:resourcetype/>"
        "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
        i);
  }
  body += "</D:multistatus>";
  // Two bytes every 100 ms: always moving, so only the cancellation can end it soon.
  server_.route("PROPFIND", "/dav/", [&](const ServedRequest&) {
    return Reply{.status = 207, .body = body, .piece_bytes = 2, .piece_interval = milliseconds(100)};
  });
  auto config = parse_webdav_config(
      {{"server_url", server_.url("/dav/")}, {"username", "u"}, {"allow_insecure", true}},
      {{"password", "p"}});
  ASSERT_TRUE(config) << config.error().message();
  CancellationToken cancel;
  // The settings hold a copy of the token; cancelling the local one from the other thread has to
  // reach the request through that copy.
  config->cancellation = cancel;

  // Written by the canceller thread and read only after join(), which orders the two accesses
  // without a lock.
  std::optional<steady_clock::time_point> cancelled_at;
  std::thread canceller([&] {
    // The pause gives the request time to start, so that the cancel meets a transfer already under
    // way.
    std::this_thread::sleep_for(milliseconds(300));
    // Taken before cancel(), so the measured span includes the cancel itself.
    cancelled_at = steady_clock::now();
    cancel.cancel();
  });
  auto level = list_folder_level(clients_, *config, "");
  const auto ended = steady_clock::now();
  // Must come before the assertion: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(level);
  EXPECT_LT(ended - *cancelled_at, std::chrono::seconds(2));
}

// The three temporary uploads are kept out of the children whatever their age. Only the one whose
// date is known and old is named as a leftover; a recent date may mean an upload in progress, and
// a missing date leaves the age unknown.
TEST_F(RemoteLimits, AWebDavLevelNamesTheTemporaryUploadsNoUploadTouchedForAnHour) {
  // Without a date the getlastmodified element is left out altogether, not sent empty.
  auto entry = [](std::string href, std::optional<std::string> modified) {
    return fmt::format(
        "<D:response><D:href>{}</D:href><D:propstat><D:prop><D:resourcetype/>{}</D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
        href, modified ? "<D:getlastmodified>" + *modified + "</D:getlastmodified>" : "");
  };
  const std::string body =
      "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" +
      entry("/dav/a.txt", "Tue, 15 Apr 2025 10:00:00 GMT") +
      entry("/dav/old.txt.kendrivel-tmp", "Tue, 15 Apr 2025 10:00:00 GMT") +
      entry("/dav/writing.txt.kendrivel-tmp", "Fri, 15 Apr 2033 10:00:00 GMT") +
      entry("/dav/undated.txt.kendrivel-tmp", std::nullopt) + "</D:multistatus>";
  server_.route("PROPFIND", "/dav/", [&](const ServedRequest&) {
    return Reply{.status = 207, .body = body};
  });
  auto config = parse_webdav_config(
      {{"server_url", server_.url("/dav/")}, {"username", "u"}, {"allow_insecure", true}},
      {{"password", "p"}});
  ASSERT_TRUE(config);
  auto level = list_folder_level(clients_, *config, "");
  ASSERT_TRUE(level) << level.error().message();
  ASSERT_EQ(level->children.size(), 1u);
  // Paths are relative to the configured server URL: "/dav/a.txt" becomes "/a.txt".
  EXPECT_EQ(level->children[0].entry.path, "/a.txt");
  EXPECT_EQ(level->leftovers, std::vector<std::string>{"/old.txt.kendrivel-tmp"});
}

}  // namespace
}  // namespace kendrivel::network
