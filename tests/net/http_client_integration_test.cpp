/*
 * Runs the curl client against local HTTP and HTTPS servers and checks both what the caller gets
 * and what the servers received. A test registers routes, sends a request through the client, then
 * looks at the answer, the downloaded file or the server's record of requests. An answer with an
 * error status still counts as a result; errors are kept for exchanges that could not be completed
 * or were not allowed. Timings in the routes are chosen against the limits in the requests, so the
 * two have to be changed together.
 */
#include "net/curl_http_client.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kendrivel::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::HttpServer;
using testing::Reply;
using testing::ServedRequest;
using testing::TempDir;

// The second term shifts the pattern by one every 251 bytes, so it does not simply repeat every
// 256: byte 0 is 0 and byte 256 is (1792 + 1) % 256 = 1. A swapped pair of 64 KiB blocks would
// thus be noticed.
std::string bytes_of_size(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

Reply redirect_to(std::string location, unsigned status = 302) {
  return Reply{.status = status, .headers = {{"Location", std::move(location)}}};
}

class HttpClientTest : public ::testing::Test {
 protected:
  // The client is declared last, so it is destroyed before the folder and the server it works
  // with.
  HttpServer server_;
  TempDir dir_;
  CurlHttpClient client_;
};

TEST_F(HttpClientTest, StreamsAFileUpAndADownloadIntoAFile) {
  const std::string upload = bytes_of_size(3 * 1024 * 1024 + 17);
  const std::string download = bytes_of_size(2 * 1024 * 1024 + 5);
  server_.route("PUT", "/files/up.bin", [](const ServedRequest&) {
    return Reply{.status = 201, .headers = {{"ETag", "\"v1\""}}};
  });
  server_.route("GET", "/files/down.bin",
                [&](const ServedRequest&) { return Reply{.body = download}; });
  testing::write_file(dir_ / "up.bin", upload);

  auto put = client_.send({.method = "PUT",
                           .url = server_.url("/files/up.bin"),
                           .headers = {{"Content-Type", "application/octet-stream"}},
                           .body = FileBody{dir_ / "up.bin"}});
  ASSERT_TRUE(put) << put.error().message();
  EXPECT_EQ(put->status, 201);
  EXPECT_EQ(put->header("etag"), "\"v1\"");

  Progress last;
  auto get = client_.send({.url = server_.url("/files/down.bin"),
                           .download_to = dir_ / "down.bin",
                           .progress = [&](const Progress& p) { last = p; }});
  ASSERT_TRUE(get) << get.error().message();
  EXPECT_EQ(get->status, 200);
  EXPECT_TRUE(get->body.empty());
  // Compared inside `EXPECT_TRUE` so that a mismatch does not print megabytes of raw bytes.
  EXPECT_TRUE(testing::read_file(dir_ / "down.bin") == download);
  EXPECT_EQ(last.downloaded, static_cast<int64_t>(download.size()));

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(upload.size()));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(requests[0].body == upload);
}

TEST_F(HttpClientTest, KeepsTheAnswerOfAFailedDownloadInMemoryAndWritesNoFile) {
  server_.route("GET", "/gone", [](const ServedRequest&) {
    return Reply{.status = 404, .body = "<Error>NoSuchKey</Error>"};
  });
  auto get = client_.send({.url = server_.url("/gone"), .download_to = dir_ / "gone.bin"});
  // A 404 is an answer, not a failed exchange, so the result holds a response. Its body stays
  // readable for the caller although a file was asked for.
  ASSERT_TRUE(get) << get.error().message();
  EXPECT_EQ(get->status, 404);
  EXPECT_EQ(get->body, "<Error>NoSuchKey</Error>");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "gone.bin"));
}

// What a download's tap takes is exactly what its file holds: the final answer's body, never a
// redirect's page nor an error's answer, and each exchange from a restart.
TEST_F(HttpClientTest, ADownloadsTapTakesWhatItsFileHoldsAndNothingElse) {
  struct RecordingTap final : BodyTap {
    int restarts = 0;
    std::string taken;
    void restart() override {
      ++restarts;
      taken.clear();
    }
    void take(std::string_view piece) override { taken.append(piece); }
  };
  const std::string body = bytes_of_size(1024 * 1024 + 3);
  server_.route("GET", "/moved", [](const ServedRequest&) {
    return Reply{.status = 302,
                 .headers = {{"Location", "/files/down.bin"}},
                 .body = "<p>This page has moved</p>"};
  });
  server_.route("GET", "/files/down.bin", [&](const ServedRequest&) {
    return Reply{.body = body, .piece_bytes = 64 * 1024};
  });
  server_.route("GET", "/gone", [](const ServedRequest&) {
    return Reply{.status = 404, .body = "<Error>NoSuchKey</Error>"};
  });

  RecordingTap tap;
  // Leftover text that has to be gone afterwards, which shows that the client restarts the tap
  // before feeding it.
  tap.taken = "left from before";
  auto moved = client_.send({.url = server_.url("/moved"),
                             .download_to = dir_ / "down.bin",
                             .download_tap = &tap,
                             .redirects = RedirectRule::follow(1)});
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->status, 200);
  // Two exchanges run, `/moved` and then the file, but only the one whose body goes to the file
  // restarts the tap.
  EXPECT_EQ(tap.restarts, 1);
  EXPECT_TRUE(tap.taken == body);
  EXPECT_TRUE(testing::read_file(dir_ / "down.bin") == body);

  RecordingTap refused;
  auto gone = client_.send(
      {.url = server_.url("/gone"), .download_to = dir_ / "gone.bin", .download_tap = &refused});
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(refused.restarts, 0);
  EXPECT_TRUE(refused.taken.empty());

  // The hashing tap gives the hashes of the content fed to it since its last restart.
  const HashKind kinds[] = {HashKind::kSha1, HashKind::kDropboxContent};
  HashingTap hashing(kinds);
  hashing.take("bytes of an attempt that broke off");
  auto again = client_.send({.url = server_.url("/files/down.bin"),
                             .download_to = dir_ / "again.bin",
                             .download_tap = &hashing});
  ASSERT_TRUE(again) << again.error().message();
  // The reference hasher sees only the body, in one update, so equal hashes also show that the
  // split into pieces does not matter.
  ContentHasher expected(kinds);
  expected.update(body);
  EXPECT_EQ(hashing.finish(), expected.finish());
}

TEST_F(HttpClientTest, SendsAnyMethodWithItsHeadersAndAMemoryBody) {
  server_.route("PROPFIND", "/dav/", [](const ServedRequest&) {
    return Reply{.status = 207, .body = "<multistatus/>"};
  });
  // The route is registered without the query, yet the recorded target keeps it. The empty
  // `X-Empty` is there because libcurl takes a header written as a name and a bare colon as a
  // request to remove it; an empty value needs a form of its own.
  auto answer = client_.send({.method = "PROPFIND",
                              .url = server_.url("/dav/?x=1"),
                              .headers = {{"Depth", "1"}, {"X-Empty", ""}},
                              .body = std::string("<propfind/>")});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 207);
  EXPECT_EQ(answer->body, "<multistatus/>");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PROPFIND");
  EXPECT_EQ(requests[0].target, "/dav/?x=1");
  EXPECT_EQ(requests[0].header("Depth"), "1");
  EXPECT_EQ(requests[0].header("X-Empty"), "");
  EXPECT_EQ(requests[0].body, "<propfind/>");
}

TEST_F(HttpClientTest, FollowsRedirectsUnderTheCallersRuleAndKeepsCredentialsAtHome) {
  HttpServer elsewhere;  // another port: another origin
  // All three methods are served at `/landing` on both servers, so a redirect followed with the
  // wrong method still arrives and is caught by the recorded method.
  for (HttpServer* server : {&server_, &elsewhere}) {
    for (const char* method : {"GET", "PUT", "POST"}) {
      server->route(method, "/landing",
                    [](const ServedRequest&) { return Reply{.body = "landed"}; });
    }
  }
  server_.route("GET", "/hop", [](const ServedRequest&) { return redirect_to("/landing"); });
  enum class To { kSameOrigin, kOtherOrigin, kTwoHops };
  struct Case {
    const char* label;
    const char* method;
    unsigned status;
    To to;
    RedirectRule rule;
    int answer;             // the status the caller gets
    const char* sent_as;    // the method that reached /landing; nullptr: never reached
    bool with_credentials;  // Authorization and Cookie reached /landing
  };
  // A 303 turns the POST into a GET, while 307 and 308 keep method and body. Credentials go along
  // only within the same origin. With `follow(1)` the single step is spent from `/start` to
  // `/hop`, so the caller gets the 302 of `/hop`.
  const Case cases[] = {
      {"same origin", "GET", 302, To::kSameOrigin, RedirectRule::follow(5), 200, "GET", true},
      {"other origin", "PUT", 307, To::kOtherOrigin, RedirectRule::follow(5), 200, "PUT", false},
      {"303 after a POST", "POST", 303, To::kSameOrigin, RedirectRule::follow(5), 200, "GET", true},
      {"308 keeps the POST", "POST", 308, To::kSameOrigin, RedirectRule::follow(5), 200, "POST",
       true},
      {"none", "GET", 302, To::kSameOrigin, RedirectRule::none(), 302, nullptr, false},
      {"budget spent", "GET", 302, To::kTwoHops, RedirectRule::follow(1), 302, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string method = c.method;
    HttpServer& home = c.to == To::kOtherOrigin ? elsewhere : server_;
    const std::string location = c.to == To::kOtherOrigin ? elsewhere.url("/landing")
                                 : c.to == To::kTwoHops   ? "/hop"
                                                          : "/landing";
    // Several cases share a method and this path, so the newest route has to win. The handler
    // refers to `location`, which lives for this round of the loop only.
    server_.route(method, "/start",
                  [&](const ServedRequest&) { return redirect_to(location, c.status); });
    Request request{
        .method = method,
        .url = server_.url("/start"),
        .headers = {{"Authorization", "Bearer TOKEN"}, {"Cookie", "s=1"}, {"X-Trace", "t1"}},
        .redirects = c.rule};
    if (method != "GET") {
      request.body = std::string("payload");
      request.headers.push_back({"Content-Type", "text/plain"});
    }
    // Requests pile up over the cases, so only those after this mark belong to the current one.
    const size_t seen = home.requests().size();

    auto answer = client_.send(request);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, c.answer);
    std::vector<ServedRequest> landed;
    auto served = home.requests();
    for (size_t i = seen; i < served.size(); ++i) {
      if (served[i].target == "/landing") landed.push_back(served[i]);
    }
    if (c.sent_as == nullptr) {
      EXPECT_TRUE(landed.empty());
      // Unfollowed, the redirect comes back with its own Location: `/landing` from `/hop` when the
      // budget ran out, otherwise the one `/start` gave.
      EXPECT_EQ(answer->header("Location"), c.to == To::kTwoHops ? "/landing" : location);
      continue;
    }
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(answer->body, "landed");
    EXPECT_EQ(answer->url, home.url("/landing"));
    EXPECT_EQ(landed[0].method, c.sent_as);
    EXPECT_EQ(landed[0].header("Authorization").has_value(), c.with_credentials);
    EXPECT_EQ(landed[0].header("Cookie").has_value(), c.with_credentials);
    EXPECT_EQ(landed[0].header("X-Trace"), "t1");
    // Only a request that ended as GET loses the payload, and Content-Type has to go with it,
    // since it would describe a body that is no longer there.
    const bool with_body = std::string(c.sent_as) != "GET";
    EXPECT_EQ(landed[0].body, with_body ? "payload" : "");
    EXPECT_EQ(landed[0].header("Content-Type").has_value(), with_body);
  }
}

TEST_F(HttpClientTest, FailsWithTheCodeOfWhatWentWrongAndARedactedUrl) {
  // Takes a port that was just in use and is closed again, so that connecting to it is refused.
  uint16_t closed_port = 0;
  {
    HttpServer gone;
    closed_port = gone.port();
  }
  server_.route("GET", "/slow",
                [](const ServedRequest&) { return Reply{.body = "late", .delay = seconds(3)}; });
  server_.route("GET", "/stalls", [](const ServedRequest&) {
    return Reply{.body = "ab", .piece_bytes = 1, .piece_interval = seconds(5)};
  });
  // Two bytes a second: a byte moves long before any stall limit, the body would take minutes.
  server_.route("GET", "/trickles", [](const ServedRequest&) {
    return Reply{.body = std::string(400, 't'), .piece_bytes = 2, .piece_interval = seconds(1)};
  });
  CancellationToken cancelled;
  cancelled.cancel();
  struct Case {
    const char* label;
    std::string url;
    Timeouts timeouts;
    Headers headers;
    std::optional<CancellationToken> cancellation;
    ErrorCode code;
    const char* cause;
    std::optional<size_t> body_limit = std::nullopt;
  };
  const std::string secret = "?token=SECRET";
  // Each limit is set against its route: 300 ms in all against a 3 s delay, a 1 s stall against 5
  // s between bytes, and 2 bytes a second against a floor of 1024 held for 2 s. The broken header
  // value holds a line break, which would start a second header `X-B` if it were sent. The last
  // case limits the body to 3 bytes, one fewer than the 4 of `late`.
  const Case cases[] = {
      {"overall time-out",
       server_.url("/slow") + secret,
       {.total = milliseconds(300)},
       {},
       {},
       ErrorCode::kDeadlineExceeded,
       "timed out"},
      {"stalled",
       server_.url("/stalls") + secret,
       {.stalled = seconds(1)},
       {},
       {},
       ErrorCode::kDeadlineExceeded,
       "timed out"},
      {"trickled",
       server_.url("/trickles") + secret,
       {.stalled = seconds(30), .low_speed_bytes_per_second = 1024, .low_speed_time = seconds(2)},
       {},
       {},
       ErrorCode::kDeadlineExceeded,
       "timed out"},
      {"refused",
       fmt::format("http://user:pw@127.0.0.1:{}/x{}", closed_port, secret),
       {},
       {},
       {},
       ErrorCode::kUnavailable,
       "could not connect"},
      {"cancelled first",
       server_.url("/slow") + secret,
       {},
       {},
       cancelled,
       ErrorCode::kCancelled,
       "cancelled"},
      {"header injection",
       server_.url("/slow") + secret,
       {},
       {{"X-A", "1\r\nX-B: 2"}},
       {},
       ErrorCode::kInvalidArgument,
       "a header holds characters HTTP does not allow"},
      {"other scheme",
       "ftp://127.0.0.1/file" + secret,
       {},
       {},
       {},
       ErrorCode::kInvalidArgument,
       "only http and https addresses can be fetched"},
      {"answer too long",
       server_.url("/slow") + secret,
       {},
       {},
       {},
       ErrorCode::kUnsupported,
       "the answer is longer than 3 bytes",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = client_.send({.url = c.url,
                                .headers = c.headers,
                                .timeouts = c.timeouts,
                                .body_limit = c.body_limit,
                                .cancellation = c.cancellation});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), c.code);
    const std::string& message = answer.error().message();
    // Query and user info must both stay out of the message: `SECRET` is in every address, `pw` in
    // the refused one.
    EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
    EXPECT_EQ(message.find("pw"), std::string::npos) << message;
    EXPECT_TRUE(message.starts_with("GET ")) << message;
    EXPECT_NE(message.find("?<redacted>: " + std::string(c.cause)), std::string::npos) << message;
  }
  // Neither the cancelled request nor the one with the broken header was sent.
  for (const ServedRequest& request : server_.requests()) {
    EXPECT_NE(request.header("X-A"), "1");
  }
  // The overall time-out, the stall, the trickle and the overlong answer reach this server; the
  // refused one goes to the closed port, and the other three are turned down before sending.
  EXPECT_EQ(server_.requests().size(), 4u);
}

// The cancel of the operation a thread works for reaches a request that names no token of its
// own, also in the middle of a body trickled too slowly for the stall limit to end it.
TEST_F(HttpClientTest, TheThreadsCurrentCancellationStopsATrickledDownload) {
  // 4000 bytes at 2 a second would take over half an hour, so the download cannot finish by itself
  // within the test.
  server_.route("GET", "/trickles", [](const ServedRequest&) {
    return Reply{.body = std::string(4000, 't'), .piece_bytes = 2, .piece_interval = seconds(1)};
  });
  CancellationToken operation;
  // Waits for the server to have seen the request, so the cancel hits a running exchange and not
  // one still to start.
  std::thread canceller([&] {
    ASSERT_TRUE(testing::wait_until([&] { return !server_.requests().empty(); }));
    operation.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  // The lambda limits the scope to this one send: it ends on return, before the request to
  // `/quick` further down. A piece comes every second, well within the 30 s stall limit, and no
  // rate lies below 0 bytes a second, so the cancel is what has to end it.
  Result<Response> answer = [&] {
    const CancellationScope scope(operation);
    return client_.send({.url = server_.url("/trickles"),
                         .download_to = dir_ / "trickled.bin",
                         .timeouts = {.stalled = seconds(30), .low_speed_bytes_per_second = 0}});
  }();
  // Joined before the first `ASSERT`, which returns on failure; destroying a thread that is still
  // joinable would end the process.
  canceller.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), ErrorCode::kCancelled) << answer.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "trickled.bin"));
  // Reported, not asserted: how long the cut took after the request reached the server.
  std::printf("trickled download: answered %lld ms after the request was sent\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
  // Outside the scope, the thread's requests are its own again.
  server_.route("GET", "/quick", [](const ServedRequest&) { return Reply{.body = "ok"}; });
  auto quick = client_.send({.url = server_.url("/quick")});
  ASSERT_TRUE(quick) << quick.error().message();
  EXPECT_EQ(quick->body, "ok");
}

TEST_F(HttpClientTest, EveryExchangeHasAStallLimitThatTheTestModeShortens) {
  testing::ScopedEnv test_mode("KENDRIVEL_E2E", "1");
  testing::ScopedEnv stall("KENDRIVEL_E2E_STALL_TIMEOUT_MS", "800");
  server_.route("GET", "/stalls", [](const ServedRequest&) {
    return Reply{.body = "ab", .piece_bytes = 1, .piece_interval = seconds(30)};
  });
  const auto started = std::chrono::steady_clock::now();
  // Bytes come 30 s apart and the request names no limit, so the 800 ms from the environment has
  // to cut it off.
  auto answer = client_.send({.url = server_.url("/stalls")});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), ErrorCode::kDeadlineExceeded) << answer.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(5));
}

TEST_F(HttpClientTest, CancellationStopsADownloadMidwayAndLeavesNoFile) {
  const std::string body = bytes_of_size(4 * 1024 * 1024);
  // 64 pieces of 64 KiB, 20 ms apart, take about 1.3 s, which leaves time to cancel midway.
  server_.route("GET", "/big", [&](const ServedRequest&) {
    return Reply{.body = body, .piece_bytes = 64 * 1024, .piece_interval = milliseconds(20)};
  });
  CancellationToken token;
  Progress last;
  auto answer = client_.send({.url = server_.url("/big"),
                              .download_to = dir_ / "big.bin",
                              .progress =
                                  [&](const Progress& p) {
                                    last = p;
                                    // A report may come before the first body byte; waiting for
                                    // more than 0 makes this a cancel in the middle of the body.
                                    if (p.downloaded > 0) token.cancel();
                                  },
                              .cancellation = token});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), ErrorCode::kCancelled);
  EXPECT_GT(last.downloaded, 0);
  EXPECT_LT(last.downloaded, static_cast<int64_t>(body.size()));
  EXPECT_EQ(last.download_total, static_cast<int64_t>(body.size()));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "big.bin"));
}

TEST_F(HttpClientTest, TakesProxiesFromTheEnvironmentButNeverForLoopback) {
  HttpServer proxy;
  // A proxy is sent the whole address as the request target, so the route is registered under it,
  // and the host never has to be resolved here.
  proxy.route("GET", "http://files.example/report",
              [](const ServedRequest&) { return Reply{.body = "via proxy"}; });
  server_.route("GET", "/direct", [](const ServedRequest&) { return Reply{.body = "direct"}; });
  // libcurl reads the HTTP proxy from the lower-case name only.
  testing::ScopedEnv http_proxy("http_proxy", proxy.url(""));
  // Both spellings are cleared, since an exemption list from the machine's own environment could
  // keep the first request away from the proxy.
  testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);

  auto far = client_.send({.url = "http://files.example/report"});
  ASSERT_TRUE(far) << far.error().message();
  EXPECT_EQ(far->body, "via proxy");
  auto near = client_.send({.url = server_.url("/direct")});
  ASSERT_TRUE(near) << near.error().message();
  EXPECT_EQ(near->body, "direct");
  EXPECT_EQ(proxy.requests().size(), 1u);
}

// Makes the certificates once for the whole suite and shares them through static pointers, since
// they do not change between tests.
class HttpsClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because the certificates are made in it; teardown goes the other way
    // round.
    dir_ = new TempDir();
    certificates_ = new testing::TestCertificates(testing::make_test_certificates(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete certificates_;
    delete dir_;
  }
  static TempDir* dir_;
  static testing::TestCertificates* certificates_;
};
TempDir* HttpsClientTest::dir_ = nullptr;
testing::TestCertificates* HttpsClientTest::certificates_ = nullptr;

TEST_F(HttpsClientTest, TrustsTheGivenCaOnlyAndRefusesAnUntrustedCertificate) {
  HttpServer server(*certificates_);
  server.route("GET", "/hello", [](const ServedRequest&) { return Reply{.body = "hi"}; });

  CurlHttpClient trusting({.ca_bundle = certificates_->ca_cert});
  auto trusted = trusting.send({.url = server.url("/hello")});
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(trusted->body, "hi");
  // The same certificate must hold for the host in `url()` and for the name `localhost`, as both
  // are verified.
  auto by_name = trusting.send({.url = fmt::format("https://localhost:{}/hello", server.port())});
  ASSERT_TRUE(by_name) << by_name.error().message();

  // Given no bundle, this client relies on its default trust, which does not include the test's
  // own authority.
  CurlHttpClient system_trust;
  auto refused = system_trust.send({.url = server.url("/hello")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ErrorCode::kFailedPrecondition);
  EXPECT_NE(refused.error().message().find("the server's TLS certificate could not be verified"),
            std::string::npos)
      << refused.error().message();

  // Only where the user chose to trust the device.
  CurlHttpClient accepting({.accept_untrusted_certificates = true});
  auto accepted = accepting.send({.url = server.url("/hello")});
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->body, "hi");
}

TEST_F(HttpsClientTest, RefusesARedirectFromHttpsToPlainHttp) {
  HttpServer secure(*certificates_);
  HttpServer plain;
  plain.route("GET", "/landing", [](const ServedRequest&) { return Reply{.body = "landed"}; });
  secure.route("GET", "/start",
               [&](const ServedRequest&) { return redirect_to(plain.url("/landing")); });

  // The client trusts the test authority so that the first exchange succeeds and the refusal can
  // only come from the redirect; `follow(3)` leaves budget to spare.
  CurlHttpClient client({.ca_bundle = certificates_->ca_cert});
  auto answer = client.send({.url = secure.url("/start"), .redirects = RedirectRule::follow(3)});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), ErrorCode::kUnsupported);
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace kendrivel::net
