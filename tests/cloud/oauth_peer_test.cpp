// The sign-in and the refresh grant against a real authorisation server (oidc-provider), the
// test playing the user's browser.
#include "cloud/oauth.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "net/curl_http_client.h"
#include "support/oauth_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "util/clock.h"
#include "util/unique_fd.h"

namespace kendrivel::cloud {
namespace {

using namespace std::chrono_literals;
using testing::browser_command;
using testing::ChildProcess;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The returned descriptor owns the connection; a failed connect closes it and hands back an
// invalid one, which callers test with valid().
UniqueFd connect_loopback(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
  return fd;
}

// Whether anything listens on the loopback port.
bool accepts(uint16_t port) { return connect_loopback(port).valid(); }

// A GET as a local program sends it, addressed to the listener; the whole answer.
std::string http_get(uint16_t port, const std::string& target) {
  // Returns an empty string when the connection or the send fails, so a caller's check on the
  // status line fails instead of crashing.
  UniqueFd fd = connect_loopback(port);
  const std::string text =
      "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n";
  // MSG_NOSIGNAL matters because a peer that has already closed would otherwise raise SIGPIPE and
  // end the whole test process.
  if (!fd.valid() || ::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL) < 0) return "";
  std::string answer;
  char buffer[4096];
  // Reads until the peer closes or an error comes, without looking at any length header, so it
  // relies on the listener closing the connection after its answer.
  for (ssize_t n; (n = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  return answer;
}

// Ties together one loopback port, a real HTTP client and the scripted browser process. The port
// is chosen once per test and goes into the redirect address that both the client configuration
// and the server's client registration use; if the two differed, the server would not recognise
// the redirect. A flow calls the launcher from browser(), which stores the process in browser_,
// and browser_saw() then reads what that process printed.
class OAuthPeerTest : public ::testing::Test {
 protected:
  OAuthPeerTest() : port_(testing::free_loopback_port()) {}

  // Starts from the real provider's settings, so provider-specific parameters stay in play, and
  // replaces only the client id, the endpoints and the redirect address.
  OAuthProviderConfig config(const testing::OAuthServer& server, bool dropbox = false) const {
    OAuthProviderConfig config = dropbox ? dropbox_oauth_config() : onedrive_oauth_config();
    config.client_id = "kendrivel-test";
    config.auth_url = server.auth_url();
    config.token_url = server.token_url();
    config.redirect_uri = redirect_uri();
    return config;
  }
  std::string redirect_uri() const {
    return "http://localhost:" + std::to_string(port_) + "/callback";
  }
  // The client id here must equal the one set in config().
  testing::OAuthServerOptions options() const {
    return {.clients = {{"kendrivel-test", redirect_uri()}}, .access_tokens = {}};
  }

  // A launcher that runs the scripted browser with these options; `visited` receives its output.
  BrowserLauncher browser(std::vector<std::string> options = {}) {
    // The options are captured by value because the launcher runs after browser() has returned;
    // the fixture is captured by pointer and must outlive the launcher.
    return [this, options](const std::string& url) -> Status {
      // A new launch replaces the previous process, so a test that loops has to read browser_saw()
      // before the next sign-in.
      browser_ = std::make_unique<ChildProcess>(browser_command(url, options));
      return {};
    };
  }
  // Waits up to 20 seconds for the process to end, since its last line is printed only after the
  // callback has been answered; with no browser launched the result is empty.
  std::string browser_saw() {
    if (!browser_) return "";
    browser_->wait(20s);
    return browser_->stdout_text();
  }

  uint16_t port_;
  net::CurlHttpClient http_;
  std::unique_ptr<ChildProcess> browser_;
};

TEST_F(OAuthPeerTest, SignInGivesTokensAndTheRefreshGrantRenewsThem) {
  testing::OAuthServer server(options());
  // Both provider configurations run against the same server, as their authorisation requests
  // carry different parameters.
  for (bool dropbox : {false, true}) {
    auto signed_in =
        run_authorization_flow(config(server, dropbox), http_, browser({"--account", "a-1"}));
    ASSERT_TRUE(signed_in) << signed_in.error().message() << server.stderr_text();
    // The flow has returned, but the browser's page depends on this report, so it has to come
    // before browser_saw() waits for the outcome.
    signed_in->browser.succeeded();
    EXPECT_THAT(browser_saw(), HasSubstr("callback 200 success"));
    const credentials::CredentialBlob* blob = &signed_in->tokens;
    EXPECT_FALSE(blob->access_token.empty());
    EXPECT_FALSE(blob->refresh_token.empty());
    // expires_at is an absolute time in Unix seconds: a lifetime of 3600 received at 1000 would be
    // stored as 4600. The tolerance of 5 covers the time spent in between.
    EXPECT_NEAR(blob->expires_at, unix_now() + 3600, 5);

    auto renewed = refresh_access_token(config(server, dropbox), blob->refresh_token, http_);
    ASSERT_TRUE(renewed) << renewed.error().message();
    // An equal access token would mean that the old one was handed back and nothing was renewed.
    EXPECT_NE(renewed->access_token, blob->access_token);
    EXPECT_FALSE(renewed->refresh_token.empty());
  }
}

TEST_F(OAuthPeerTest, RefusedRefreshNamesTheProvidersAnswer) {
  testing::OAuthServer server(options());
  auto refused = refresh_access_token(config(server), "not-a-refresh-token", http_);
  ASSERT_FALSE(refused);
  // The trailing brace shows that the server's JSON body follows the readable text unchanged.
  EXPECT_THAT(refused.error().message(),
              StartsWith("Failed to refresh tokens: Refresh token expired or revoked: {"));
  EXPECT_THAT(refused.error().message(), HasSubstr("invalid_grant"));
}

// What the browser brings back decides the outcome; a callback without this sign-in's state
// cannot end it, so such a sign-in runs to its time-out.
TEST_F(OAuthPeerTest, BadCallbacksFailClearly) {
  // One row per way the callback can go wrong: the browser's options, the start of the expected
  // message and how long the sign-in may wait.
  struct Case {
    std::vector<std::string> browser_options;
    std::string error_start;
    // The sign-in's own time-out: the callbacks that cannot end it wait this long; the late one
    // must still arrive within it on a loaded machine.
    std::chrono::seconds timeout = 4s;
  };
  testing::OAuthServerOptions short_codes = options();
  // Codes live one second while the late browser waits 2500 ms, so the callback arrives with the
  // right state but its code is refused at the exchange.
  short_codes.code_ttl_seconds = 1;
  testing::OAuthServer server(short_codes);
  for (const Case& c :
       std::vector<Case>{{{"--state", "forged"}, "The provider didn't finish the connection."},
                         {{"--deny"}, "The authorization request was declined"},
                         {{"--delay-ms", "2500"},
                          "Failed to exchange authorization code: Token endpoint returned 400: {",
                          30s},
                         {{"--drop-state"}, "The provider didn't finish the connection."}}) {
    // Each row signs in again on the same port, so a listener left over from the row before would
    // disturb this one.
    auto outcome =
        run_authorization_flow(config(server), http_, browser(c.browser_options), c.timeout);
    ASSERT_FALSE(outcome) << c.browser_options[0];
    EXPECT_THAT(outcome.error().message(), StartsWith(c.error_start)) << c.browser_options[0];
    // Even where the flow runs to its time-out, the browser is answered with an error page and not
    // left hanging.
    EXPECT_THAT(browser_saw(), HasSubstr("callback 400 error")) << c.browser_options[0];
    EXPECT_FALSE(accepts(port_)) << "the listener stays open after " << c.browser_options[0];
  }
}

// Another local program that knows the port sends callbacks of its own, errors among them,
// and keeps connections open: the user's sign-in still ends with the user's tokens.
TEST_F(OAuthPeerTest, AHostileLocalCallerCannotEndOrHoldTheSignIn) {
  // The thread below writes idle, hostile_pages and browser_, and the test body reads them only
  // after the join, so no lock is needed.
  testing::OAuthServer server(options());
  std::vector<UniqueFd> idle;
  std::vector<std::string> hostile_pages;
  std::thread caller;
  // The hostile calls go first, while the sign-in listens; the user's browser comes after them.
  auto remember = [&](const std::string& url) -> Status {
    // The calls run on their own thread so that the launcher can return at once and the sign-in
    // can go on. The address is copied because the reference ends with the launcher call.
    caller = std::thread([&, url] {
      // These four connections send nothing and stay open until the vector is destroyed at the end
      // of the test, after the sign-in has finished.
      for (int i = 0; i < 4; ++i) idle.push_back(connect_loopback(port_));
      for (const std::string target :
           {"/callback?error=access_denied&state=guess", "/callback?code=stolen&state=guess",
            "/callback?error=server_error"}) {
        // http_get waits for the whole answer, so the three forged callbacks are dealt with one by
        // one before the browser starts.
        hostile_pages.push_back(http_get(port_, target));
      }
      browser_ = std::make_unique<ChildProcess>(browser_command(url, {"--account", "a-1"}));
    });
    return {};
  };
  const auto start = std::chrono::steady_clock::now();
  auto signed_in = run_authorization_flow(config(server), http_, remember, 20s);
  // Joining comes before the first assertion, which may leave the test: destroying a thread that
  // is still joinable terminates the process.
  caller.join();
  ASSERT_TRUE(signed_in) << signed_in.error().message();
  // Far below the 20 seconds allowed, so the idle connections cannot have used up the waiting
  // time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  signed_in->browser.succeeded();
  EXPECT_THAT(browser_saw(), HasSubstr("callback 200 success"));
  for (const std::string& page : hostile_pages) EXPECT_THAT(page, StartsWith("HTTP/1.1 400"));
}

// A token that has already expired would connect an account that cannot be used.
TEST_F(OAuthPeerTest, ASpentTokenConnectsNothing) {
  // Zero is the boundary: a token that expires at the moment it is issued counts as expired too.
  for (int expires_in : {-100, 0}) {
    testing::OAuthServerOptions spent = options();
    spent.expires_in = expires_in;
    testing::OAuthServer server(spent);
    auto outcome = run_authorization_flow(config(server), http_, browser());
    ASSERT_FALSE(outcome) << expires_in;
    EXPECT_THAT(outcome.error().message(),
                HasSubstr("The token endpoint gave a token that has already expired"));
    EXPECT_THAT(browser_saw(), HasSubstr("callback 400 error"));
  }
}

TEST_F(OAuthPeerTest, AHangingTokenEndpointIsANetworkError) {
  testing::OAuthServerOptions slow = options();
  // The server answers after 45 seconds but the flow must be back within 40, so only a time-out on
  // the client's side can end the request in time.
  slow.token_delay_ms = 45000;
  testing::OAuthServer server(slow);
  const auto start = std::chrono::steady_clock::now();
  auto outcome = run_authorization_flow(config(server), http_, browser());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error().message(), StartsWith("Network error: Token request failed: "));
  EXPECT_THAT(browser_saw(), HasSubstr("callback 400 error"));
}

TEST_F(OAuthPeerTest, ANewerSignInSupersedesAndCancelAbandons) {
  testing::OAuthServer server(options());
  // Opens nothing; a flow asks for the browser once it is the pending sign-in.
  std::atomic<int> browsers = 0;
  auto no_browser = [&](const std::string&) -> Status {
    ++browsers;
    return {};
  };
  // Far longer than any wait below: only a superseding sign-in or a cancellation ends it.
  constexpr auto kUserWait = 10min;
  auto first = std::async(std::launch::async, [&] {
    return run_authorization_flow(config(server), http_, no_browser, kUserWait);
  });
  // The newer sign-in may start only once the first is pending; started too early, it could itself
  // be the one that is superseded.
  ASSERT_TRUE(testing::wait_until([&] { return browsers == 1; }, 30s));
  // Both flows use the same port, so the second can succeed only if the first has given up its
  // listener.
  auto second = run_authorization_flow(config(server), http_, browser());
  // Checked before get(), which would block for as long as the abandoned flow keeps waiting.
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready) << "the newer sign-in did not end it";
  EXPECT_EQ(first.get().error(), cloud_failure::auth_superseded());
  ASSERT_TRUE(second) << second.error().message();
  second->browser.succeeded();

  // The finished sign-in is no longer pending, so there is nothing to cancel.
  EXPECT_FALSE(cancel_pending_authorization());
  auto waiting = std::async(std::launch::async, [&] {
    return run_authorization_flow(config(server), http_, no_browser, kUserWait);
  });
  // The count goes on from 1: the second sign-in used the scripted browser, which does not raise
  // it.
  ASSERT_TRUE(testing::wait_until([&] { return browsers == 2; }, 30s));
  EXPECT_TRUE(cancel_pending_authorization());
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready) << "the cancellation did not end it";
  EXPECT_EQ(waiting.get().error(), cloud_failure::auth_abandoned());
  // A cancellation removes the pending sign-in, so repeating it reports false.
  EXPECT_FALSE(cancel_pending_authorization());
}

TEST(OAuthRequest, AuthorizeUrlCarriesThePairsInOrder) {
  OAuthProviderConfig onedrive = onedrive_oauth_config();
  onedrive.client_id = "id";
  // The whole string is compared, so a change of order or escaping shows: spaces in the scope
  // become %20, and the colon and slashes of the redirect address are escaped as well.
  EXPECT_EQ(
      authorize_url(onedrive, "st", "ch"),
      "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?response_type=code&"
      "client_id=id&state=st&code_challenge=ch&code_challenge_method=S256&redirect_uri="
      "http%3A%2F%2Flocalhost%3A8400%2Fcallback&scope=Files.ReadWrite%20offline_access%20User.Read");
  OAuthProviderConfig dropbox = dropbox_oauth_config();
  const std::string url = authorize_url(dropbox, "st", "ch");
  // Dropbox is asked for offline access through its own parameter, where OneDrive uses the
  // offline_access scope.
  EXPECT_THAT(url, ::testing::EndsWith("&token_access_type=offline"));
  EXPECT_THAT(url, ::testing::Not(HasSubstr("scope=")));

  const PkcePair pkce = make_pkce_pair();
  // A SHA-256 digest has 32 bytes, which take 43 characters in unpadded base64url; 43 is also the
  // shortest verifier that PKCE allows.
  EXPECT_EQ(pkce.verifier.size(), 43u);
  EXPECT_EQ(pkce.challenge.size(), 43u);
  EXPECT_EQ(random_state().size(), 22u);
  EXPECT_NE(random_state(), random_state());
}

TEST(OAuthRequest, EmptyClientIdFailsBeforeAnyListenerOrBrowser) {
  OAuthProviderConfig config = dropbox_oauth_config();
  config.client_id = "";
  net::CurlHttpClient http;
  bool launched = false;
  // The flag proves that the refusal comes before the launcher is called.
  auto outcome = run_authorization_flow(config, http, [&](const std::string&) -> Status {
    launched = true;
    return {};
  });
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error().message(), HasSubstr("OAuth client ID not configured."));
  EXPECT_FALSE(launched);
}

// No id is built in: the user's own comes from the environment, which wins even when empty,
// or else from the settings the add-account form saved.
TEST(OAuthClientIds, TheEnvironmentOverridesTheSavedIdAndNoneIsBuiltIn) {
  using models::CloudProvider;
  // An unset variable and an empty one are different cases, hence the optional.
  struct Case {
    std::optional<std::string> environment;
    std::string saved;
    std::string expected;
  };
  for (CloudProvider provider : {CloudProvider::kOneDrive, CloudProvider::kDropbox}) {
    const char* variable = provider == CloudProvider::kDropbox ? "KENDRIVEL_DROPBOX_APP_KEY"
                                                               : "KENDRIVEL_ONEDRIVE_CLIENT_ID";
    for (const Case& c : {Case{std::nullopt, "", ""}, Case{std::nullopt, "mine", "mine"},
                          Case{" abc ", "mine", " abc "}, Case{"", "mine", ""}}) {
      // Set anew for each row, because the lookup reads the environment when it is called. The row
      // " abc " shows that the value is not trimmed.
      testing::ScopedEnv env(variable, c.environment);
      use_saved_app_id(provider, c.saved);
      EXPECT_EQ(oauth_config_for(provider).client_id, c.expected) << variable << " " << c.saved;
      const AppRegistration registration = app_registration(provider);
      EXPECT_EQ(registration.client_id, c.expected);
      // An empty variable still counts as the source of the id, although it yields no usable one.
      EXPECT_EQ(registration.from_environment, c.environment.has_value());
      EXPECT_EQ(registration.redirect_uri, "http://localhost:8400/callback");
      EXPECT_THAT(registration.registration_url, StartsWith("https://"));
    }
    // The saved id outlives the loop, so it is cleared here to keep it out of later tests.
    use_saved_app_id(provider, "");
  }
}

TEST(TokenResponse, ReadsLeniently) {
  struct Case {
    const char* body;
    bool ok;
    std::optional<std::string> refresh;
  };
  // Unknown fields are ignored, a null refresh token counts as absent and a negative lifetime is
  // still read; the sign-in itself refuses spent tokens. An array is read by position as access
  // token, refresh token, lifetime and type, so three elements are too few. A lifetime given as a
  // string or a fraction, a missing type and a repeated key are refused.
  for (
      const Case& c : std::vector<Case>{
          {R"({"access_token":"a","expires_in":3600,"token_type":"bearer"})", true, std::nullopt},
          {R"({"access_token":"a","refresh_token":null,"expires_in":1,"token_type":"b"})", true,
           std::nullopt},
          {R"({"access_token":"a","refresh_token":"r","expires_in":-10,"token_type":"b","scope":"x","id_token":{}})",
           true, "r"},
          {R"(["a","r",5,"b"])", true, "r"},
          {R"({"access_token":"a","expires_in":"3600","token_type":"b"})", false, {}},
          {R"({"access_token":"a","expires_in":3600.5,"token_type":"b"})", false, {}},
          {R"({"access_token":"a","expires_in":3600})", false, {}},
          {R"({"access_token":"a","access_token":"b","expires_in":1,"token_type":"b"})", false, {}},
          {R"(<html>not json</html>)", false, {}},
          {R"(["a","r",5])", false, {}}}) {
    auto read = parse_token_response(c.body);
    EXPECT_EQ(read.has_value(), c.ok) << c.body;
    if (read) {
      EXPECT_EQ(read->refresh_token, c.refresh) << c.body;
    }
  }
  // The message names the missing field.
  EXPECT_EQ(parse_token_response(R"({"access_token":"a","expires_in":3600})").error().message(),
            "missing field `token_type`");
}

}  // namespace
}  // namespace kendrivel::cloud
