// The synchronisation states of cloud sources in the sidebar, in Debian's Chromium
// (playwright-core) against the real executable in test mode: a OneDrive account on the fake
// Graph service whose answers the page script slows down, fails and adds to through a control
// server of this test, and a Dropbox account whose sign-in has run out and whose refresh token
// the real authorisation server (oidc-provider) refuses, until the user signs in again. The
// screenshots of the syncing, failed and signed-out states stay in cloud_sync_shots/ beside the
// test.
#include <gtest/gtest.h>

#include <filesystem>

#include "credentials/credential_store.h"
#include "support/cloud_app.h"
#include "support/http_server.h"
#include "support/oauth_server.h"
#include "support/page_script.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CloudApp;
using testing::Reply;
using testing::ServedRequest;

constexpr std::string_view kRenewedToken = "dropbox-token-renewed";

class CloudSyncInChromium : public testing::CloudAppTest {
 protected:
  CloudSyncInChromium()
      : port_(testing::free_loopback_port()),
        oauth_({.clients = {{"dropbox-test-app", redirect()}},
                .access_tokens = {std::string(kRenewedToken)}}) {
    install_control();
  }

  std::string redirect() const {
    return "http://localhost:" + std::to_string(port_) + "/callback";
  }

  // What the page script changes at the providers while the app runs: the delay of every Graph
  // answer, a failure of its change feed, new files in either account.
  void install_control() {
    auto& graph = cloud_.graph();
    control_.route("POST", "/slow", [&graph](const ServedRequest& request) {
      graph.slow_down(std::chrono::milliseconds(std::stoi(request.body)));
      return Reply{.status = 204};
    });
    control_.route("POST", "/fail", [&graph](const ServedRequest& request) {
      const unsigned status = std::stoul(request.body);
      graph.intercept([status](const ServedRequest& asked) -> std::optional<Reply> {
        if (status == 0 || asked.target.find("/delta") == std::string::npos) return std::nullopt;
        return Reply{.status = status,
                     .headers = {{"Content-Type", "application/json"}},
                     .body = R"({"error":{"code":"generalException",)"
                             R"("message":"An unspecified error has occurred."}})"};
      });
      return Reply{.status = 204};
    });
    control_.route("POST", "/add", [&graph](const ServedRequest& request) {
      graph.add_file("/", request.body, "added elsewhere", "text/plain");
      return Reply{.status = 204};
    });
    control_.route("POST", "/add-dropbox", [this](const ServedRequest& request) {
      cloud_.dropbox().add_file("/" + request.body, "added elsewhere");
      return Reply{.status = 204};
    });
  }

  uint16_t port_;
  testing::OAuthServer oauth_;
  testing::HttpServer control_;
  testing::TempDir work_;
};

TEST_F(CloudSyncInChromium, ShowsRunsCancelsFailuresAndSigningInAgain) {
  auto& graph = cloud_.graph();
  graph.set_page_size(2);
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"}) {
    graph.add_file("/", name, name, "text/plain");
  }
  auto& dropbox = cloud_.dropbox();
  dropbox.add_file("/Paris.jpg", "a picture");
  dropbox.add_file("/Notes/todo.txt", "to do");
  dropbox.accept_token(std::string(kRenewedToken));
  // The Dropbox sign-in ran out a minute ago; the authorisation server never issued its refresh
  // token, so the renewal is refused.
  ASSERT_TRUE(credentials::store_tokens(CloudApp::kDropboxAccount, CloudApp::kToken,
                                        "refresh-token", unix_now() - 60));

  const fs::path opened = work_.path() / "opened-urls.txt";
  testing::install_recording_browser(work_.path() / "data", work_.path() / "config", opened);
  cloud_.add_env({{"XDG_DATA_HOME", (work_.path() / "data").string()},
                  {"XDG_CONFIG_HOME", (work_.path() / "config").string()},
                  {"KENDRIVEL_DROPBOX_APP_KEY", "dropbox-test-app"},
                  {"KENDRIVEL_E2E_DROPBOX_AUTH_URL", oauth_.auth_url()},
                  {"KENDRIVEL_E2E_DROPBOX_TOKEN_URL", oauth_.token_url()},
                  {"KENDRIVEL_E2E_OAUTH_REDIRECT_URI", redirect()}});
  cloud_.start(KENDRIVEL_EXECUTABLE);

  const fs::path shots = fs::current_path() / "cloud_sync_shots";
  fs::remove_all(shots);
  fs::create_directories(shots);
  testing::run_page_script(
      "cloud_sync_page.mjs", cloud_.app().origin(), cloud_.app().token(),
      {control_.url(""), opened.string(), testing::oauth_server_dir() + "/browser.mjs",
       shots.string()});

  // Each failed run is announced once, whoever noticed the failure first.
  const auto errors = cloud_.events().sink().payloads_of("cloud-sync-error");
  auto announced = [&](int64_t source) {
    return std::count_if(errors.begin(), errors.end(),
                         [&](const Json& payload) { return payload["sourceId"] == source; });
  };
  EXPECT_EQ(announced(cloud_.onedrive_source()), 1);
  EXPECT_EQ(announced(cloud_.dropbox_source()), 1);
  EXPECT_EQ(cloud_.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
