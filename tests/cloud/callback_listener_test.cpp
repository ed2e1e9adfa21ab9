// The loopback callback listener on a real socket, with the browser and hostile local callers.
#include "cloud/callback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kendrivel::cloud {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Connects to the listener, sends the text, and answers what came back before the close.
std::string request(uint16_t port, const std::string& text) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
  return answer;
}

std::string get(uint16_t port, const std::string& target) {
  return request(port, "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                           "\r\nAccept: text/html\r\n\r\n");
}

UniqueFd connect_to(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

class CallbackListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = bind_callback_listener(0);
    ASSERT_TRUE(bound);
    listener_.emplace(std::move(*bound));
  }
  std::future<Result<CallbackRequest>> wait(std::chrono::milliseconds limit = 20s) {
    return std::async(std::launch::async, [this, limit] {
      return wait_for_callback(*listener_, limit, pending_, "/callback", "s+1");
    });
  }
  uint16_t port() const { return listener_->port(); }

  std::optional<CallbackListener> listener_;
  PendingAuthorization pending_;
};

TEST_F(CallbackListenerTest, CodeAndStateEndTheWaitAndTheBrowserWaitsForTheOutcome) {
  auto waiting = wait();
  std::string page;
  std::thread browser([&] { page = get(port(), "/callback?state=s%2B1&code=a+b%41&iss=x"); });
  auto callback = waiting.get();
  ASSERT_TRUE(callback);
  EXPECT_EQ(callback->code, "a bA");
  callback->browser.succeeded();
  browser.join();
  EXPECT_THAT(page, StartsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"));
  EXPECT_THAT(page, HasSubstr("Authentication Successful"));
}

// A sign-in that fails after the callback (the exchange, the account's identity, the save)
// drops the reply unanswered: the browser is told it failed.
TEST_F(CallbackListenerTest, AFailedSignInShowsTheErrorPage) {
  auto waiting = wait();
  std::string page;
  std::thread browser([&] { page = get(port(), "/callback?code=c&state=s%2B1"); });
  {
    auto callback = waiting.get();
    ASSERT_TRUE(callback);
  }
  browser.join();
  EXPECT_THAT(page, StartsWith("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_THAT(page, HasSubstr("Authentication Error"));
  EXPECT_THAT(page, ::testing::Not(HasSubstr("Successful")));
}

// Requests that are not the callback get the 400 page and the wait goes on to the real one.
TEST_F(CallbackListenerTest, OtherRequestsAreRefusedAndTheWaitGoesOn) {
  auto waiting = wait();
  for (const std::string& line :
       {std::string("GET /favicon.ico HTTP/1.1\r\n\r\n"),
        std::string("POST /callback?code=c&state=s HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"),
        std::string("get /callback?code=c&state=s HTTP/1.1\r\n\r\n"),
        std::string("GET /callback HTTP/1.1\r\n\r\n"),
        std::string("GET /callbackfoo?code=c&state=s HTTP/1.1\r\n\r\n"),
        std::string("GET /callback?code=c HTTP/1.1\r\n\r\n"),
        std::string("GET /callback?codestate HTTP/1.1\r\n\r\n")}) {
    EXPECT_THAT(request(port(), line), StartsWith("HTTP/1.1 400 Bad Request")) << line;
  }
  // The real callback's line, but not addressed to this listener alone, or not this sign-in's.
  const std::string here = "Host: localhost:" + std::to_string(port()) + "\r\n";
  for (const std::string& line : std::vector<std::string>{
           "GET /callback?code=c&state=s%2B1 HTTP/1.1\r\n\r\n",
        "GET /callback?code=c&state=s%2B1 HTTP/1.1\r\nHost: evil.example:" +
            std::to_string(port()) + "\r\n\r\n",
        "GET /callback?code=c&state=s%2B1 HTTP/1.1\r\nHost: localhost:1\r\n\r\n",
        "GET /callback?code=c&state=s%2B1 HTTP/1.1\r\n" + here + "Host: evil.example\r\n\r\n",
        "GET /callback?code=c&state=forged HTTP/1.1\r\n" + here + "\r\n",
        "GET /callback?code=c&state=s%2B HTTP/1.1\r\n" + here + "\r\n",
        "GET /callback?code=c HTTP/1.1\r\n" + here + "\r\n",
        "GET /callback?error=access_denied&state=old HTTP/1.1\r\n" + here + "\r\n",
        "GET /callback?error=server_error HTTP/1.1\r\n" + here + "\r\n"}) {
    EXPECT_THAT(request(port(), line), StartsWith("HTTP/1.1 400 Bad Request")) << line;
  }
  // A request line longer than 8 KiB is dropped unanswered, as is a 10 MB body behind a bad line.
  EXPECT_EQ(request(port(), "GET /callback?code=" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"), "");
  EXPECT_THAT(request(port(), "PUT /callback HTTP/1.1\r\n\r\n" + std::string(10 << 20, 'z')),
              StartsWith("HTTP/1.1 400"));
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
  std::string page;
  std::thread browser([&] { page = get(port(), "/callback?code=first&code=later&state=s%2B1&x"); });
  auto callback = waiting.get();
  ASSERT_TRUE(callback);
  EXPECT_EQ(callback->code, "later");
  callback->browser.succeeded();
  browser.join();
  EXPECT_THAT(page, HasSubstr("Authentication Successful"));
}

TEST_F(CallbackListenerTest, ProviderErrorsEndTheWait) {
  struct Case {
    std::string query;
    Error expected;
  };
  for (const Case& c :
       {Case{"error=access_denied&error_description=no", cloud_failure::auth_declined()},
        Case{"error=invalid_scope&error_description=Bad%20scope", cloud_failure::token_exchange("Bad scope")},
        Case{"error=invalid_scope", cloud_failure::token_exchange("invalid_scope")},
        Case{"code=c&error=server_error", cloud_failure::token_exchange("server_error")}}) {
    auto waiting = wait();
    std::string page = get(port(), "/callback?state=s%2B1&" + c.query);
    auto outcome = waiting.get();
    ASSERT_FALSE(outcome) << c.query;
    EXPECT_EQ(outcome.error(), c.expected) << c.query;
    EXPECT_THAT(page, StartsWith("HTTP/1.1 400")) << c.query;
  }
}

TEST_F(CallbackListenerTest, CancellationAndTheLimitEndTheWait) {
  // Far longer than the test waits: only the cancellation ends it.
  auto abandoned = wait(10min);
  pending_.abandoned->store(true);
  pending_.token.cancel();
  ASSERT_EQ(abandoned.wait_for(60s), std::future_status::ready);
  auto outcome = abandoned.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), cloud_failure::auth_abandoned());

  pending_ = PendingAuthorization{};
  pending_.token.cancel();
  auto superseded = wait();
  EXPECT_EQ(superseded.get().error(), cloud_failure::auth_superseded());

  pending_ = PendingAuthorization{};
  auto lapsed = wait(300ms);
  EXPECT_EQ(lapsed.get().error(), cloud_failure::auth_incomplete());
}

// Local callers that connect and send nothing, or half a request, hold nothing up: the browser's
// callback is served beside them, and each of them is dropped unanswered after 5 s.
TEST_F(CallbackListenerTest, SilentCallersDoNotHoldTheListener) {
  auto waiting = wait();
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(connect_to(port()));
  const std::string half = "GET /callback?code=c&state=s%2B1 HTTP/1.1\r\nHost: loc";
  ASSERT_EQ(::send(silent.back().get(), half.data(), half.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(half.size()));
  // The silent callers are in the listener's queue before the browser: served beside them, the
  // browser's callback comes before the first of them is dropped.
  const auto start = std::chrono::steady_clock::now();
  std::thread browser([&] { get(port(), "/callback?code=c&state=s%2B1"); });
  auto callback = waiting.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s)
      << "the browser waited for a silent caller";
  ASSERT_TRUE(callback);
  callback->browser.succeeded();
  browser.join();

  auto again = wait();
  UniqueFd idle = connect_to(port());
  const auto connected = std::chrono::steady_clock::now();
  char byte;
  EXPECT_EQ(::recv(idle.get(), &byte, 1, 0), 0);  // closed without an answer
  EXPECT_GT(std::chrono::steady_clock::now() - connected, 4s);
  pending_.token.cancel();
  EXPECT_FALSE(again.get());
}

TEST(CallbackListenerBind, APortInUseFailsAfterFiveAttempts) {
  auto first = bind_callback_listener(0);
  ASSERT_TRUE(first);
  const auto start = std::chrono::steady_clock::now();
  auto second = bind_callback_listener(first->port());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().message(),
              StartsWith("Failed to exchange authorization code: Failed to bind callback server: "));
}

TEST(PercentDecode, DecodesFormValues) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"a%2Fb+c", "a/b c"}, Case{"%E2%9C%93", "\u2713"}, Case{"%ZZ", "%ZZ"},
                        Case{"%%41", "%A"}, Case{"end%", "end%"}, Case{"%4", "%4"},
                        Case{"%FF", "\uFFFD"}}) {
    EXPECT_EQ(percent_decode_query_value(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace kendrivel::cloud
