// Connecting and re-authenticating cloud accounts through the real executable's bridge: a real
// authorisation server (oidc-provider), the fake Graph and Dropbox services, GNOME Keyring as
// the Secret Service, and the system's default-browser launch, which hands the authorize URL to
// a recording handler; the test then plays the browser with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "credentials/credential_store.h"
#include "persistence/store.h"
#include "platform/secret_store.h"
#include "support/bridge_app.h"
#include "support/fake_dropbox.h"
#include "support/fake_graph.h"
#include "support/large_catalogue.h"
#include "support/oauth_server.h"
#include "support/page_script.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using ::testing::HasSubstr;

const std::vector<std::string> kAccessTokens = {"graph-token-first",  "dropbox-token-first",
                                                "graph-token-second", "graph-token-third",
                                                "graph-token-fourth", "graph-token-fifth"};

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class CloudAccountsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = new testing::PrivateSecretService(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  // Without `app_ids_in_environment` the app has no client id but the one the user saves; with
  // `first_run` its catalogue has not seen the first run through, so the welcome shows.
  explicit CloudAccountsTest(bool app_ids_in_environment = true, bool first_run = false)
      : port_(testing::free_loopback_port()),
        oauth_({.clients = {{"onedrive-test-app", redirect()}, {"dropbox-test-app", redirect()}},
                .access_tokens = kAccessTokens}) {
    for (const std::string& token : kAccessTokens) {
      graph_.accept_token(token);
      dropbox_.accept_token(token);
    }
    graph_.set_user("od-user-1", "Megan Bowen", "megan@example.com");
    dropbox_.set_account("dbid:user-1", "Franz Ferdinand", "franz@example.com");
    install_browser_handler();
    ChildProcess::Env env{{"DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address()},
                          {"KENDRIVEL_E2E_ONEDRIVE_AUTH_URL", oauth_.auth_url()},
                          {"KENDRIVEL_E2E_ONEDRIVE_TOKEN_URL", oauth_.token_url()},
                          {"KENDRIVEL_E2E_DROPBOX_AUTH_URL", oauth_.auth_url()},
                          {"KENDRIVEL_E2E_DROPBOX_TOKEN_URL", oauth_.token_url()},
                          {"KENDRIVEL_E2E_OAUTH_REDIRECT_URI", redirect()},
                          {"KENDRIVEL_E2E_GRAPH_BASE_URL", graph_.base_url()},
                          {"KENDRIVEL_E2E_DROPBOX_API_BASE", dropbox_.api_base()},
                          {"KENDRIVEL_E2E_DROPBOX_CONTENT_BASE", dropbox_.api_base()},
                          {"XDG_CONFIG_HOME", (home_.path() / "config").string()}};
    for (const auto& [variable, id] : {std::pair{"KENDRIVEL_ONEDRIVE_CLIENT_ID", "onedrive-test-app"},
                                        std::pair{"KENDRIVEL_DROPBOX_APP_KEY", "dropbox-test-app"}}) {
      env[variable] = app_ids_in_environment ? std::optional<std::string>(id) : std::nullopt;
    }
    if (first_run) {
      const fs::path data = home_.path() / "catalogue";
      fs::create_directories(data);
      auto db = persistence::Database::open(data / persistence::kDatabaseFileName);
      EXPECT_TRUE(db) << db.error().message();
      if (db) {
        testing::exec_sql(
            *db, "INSERT OR REPLACE INTO settings (key, value) VALUES ('first_run_completed', 'false')");
      }
      env["KENDRIVEL_DATA_DIR"] = data.string();
    }
    app_ = std::make_unique<testing::BridgeApp>(KENDRIVEL_EXECUTABLE, home_.path(), std::move(env));
  }
  ~CloudAccountsTest() override {
    app_->stop();
    for (const char* account : {"od-user-1", "od-user-2", "dbid:user-1"}) {
      credentials::delete_credential(account);
    }
  }

  std::string redirect() const { return "http://localhost:" + std::to_string(port_) + "/callback"; }

  // The default handler of http addresses: it records each address it is asked to open.
  void install_browser_handler() {
    testing::install_recording_browser(home_.path() / "data", home_.path() / "config",
                                       opened_file());
  }
  fs::path opened_file() const { return home_.path() / "opened-urls.txt"; }

  // The n-th address the app opened (from 1), waiting for it.
  std::string opened_url(size_t n) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      std::istringstream lines(file_text(opened_file()));
      std::vector<std::string> urls;
      for (std::string line; std::getline(lines, line);) urls.push_back(line);
      if (urls.size() >= n) return urls[n - 1];
    }
    ADD_FAILURE() << "the app opened no browser page " << n;
    return "";
  }

  // Runs the command while the test signs in as the browser would; its whole reply.
  Json signed_in(const std::string& command, const Json& arguments,
                 const std::vector<std::string>& browser_options) {
    auto reply = std::async(std::launch::async, [&] { return app_->invoke(command, arguments); });
    ChildProcess browser(testing::browser_command(opened_url(++opened_), browser_options));
    browser.wait(30s);
    last_browser_ = browser.stdout_text();
    return reply.get();
  }

  std::optional<credentials::CredentialBlob> stored(const std::string& account) {
    auto text = platform::read_secret(credentials::kCredentialService, account);
    if (!text) return std::nullopt;
    auto blob = credentials::parse_credential_blob(*text);
    return blob ? std::optional(*blob) : std::nullopt;
  }

  // Every file the app wrote: its catalogue, settings and log.
  void expect_nowhere_on_disk(const std::vector<std::string>& secrets) {
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
      if (!entry.is_regular_file()) continue;
      ++files;
      const std::string bytes = file_text(entry.path());
      for (const std::string& secret : secrets) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << entry.path();
      }
    }
    EXPECT_GT(files, 2u);
  }
  std::string log_text() {
    return file_text(home_.path() / "state" / "com.kendrivel" / "kendrivel.log");
  }

  static testing::PrivateSecretService* keyring_;
  uint16_t port_;
  testing::TempDir home_;
  testing::OAuthServer oauth_;
  testing::FakeGraph graph_;
  testing::FakeDropbox dropbox_;
  std::unique_ptr<testing::BridgeApp> app_;
  size_t opened_ = 0;
  std::string last_browser_;
};

testing::PrivateSecretService* CloudAccountsTest::keyring_ = nullptr;

TEST_F(CloudAccountsTest, ConnectingGivesASourceNamedForTheAccountWithTokensOnlyInTheKeyring) {
  Json onedrive = signed_in("connect_onedrive", Json::object(), {"--account", "megan"});
  ASSERT_EQ(onedrive["ok"], true) << onedrive.dump() << oauth_.stderr_text();
  EXPECT_THAT(last_browser_, HasSubstr("callback 200 success"));
  const Json& source = onedrive["result"];
  EXPECT_EQ(source["type"], "cloud");
  EXPECT_EQ(source["name"], "Megan Bowen");
  EXPECT_EQ(source["provider"], "onedrive");
  EXPECT_EQ(source["accountId"], "od-user-1");
  EXPECT_EQ(source["email"], "megan@example.com");
  EXPECT_EQ(source["syncStatus"], "idle");
  EXPECT_EQ(source["fileCount"], 0);

  Json dropbox = signed_in("connect_dropbox", Json::object(), {"--account", "franz"});
  ASSERT_EQ(dropbox["ok"], true) << dropbox.dump();
  EXPECT_EQ(dropbox["result"]["name"], "Franz Ferdinand");
  EXPECT_EQ(dropbox["result"]["provider"], "dropbox");
  EXPECT_EQ(dropbox["result"]["accountId"], "dbid:user-1");

  auto onedrive_blob = stored("od-user-1");
  auto dropbox_blob = stored("dbid:user-1");
  ASSERT_TRUE(onedrive_blob && dropbox_blob);
  EXPECT_EQ(onedrive_blob->access_token, "graph-token-first");
  EXPECT_EQ(dropbox_blob->access_token, "dropbox-token-first");
  EXPECT_FALSE(onedrive_blob->refresh_token.empty());

  Json listed = app_->result_of("list_sources", Json::object());
  EXPECT_EQ(listed.size(), 2u);

  // The same account again is refused, and its tokens stay as they were.
  Json again = signed_in("connect_onedrive", Json::object(), {"--account", "megan"});
  EXPECT_EQ(again["error"], "Account already connected");
  EXPECT_EQ(stored("od-user-1")->access_token, "graph-token-first");

  EXPECT_THAT(log_text(),
              HasSubstr("[OneDrive] Connection complete, returning source: Megan Bowen"));
  app_->stop();
  expect_nowhere_on_disk({onedrive_blob->access_token, onedrive_blob->refresh_token,
                          dropbox_blob->access_token, dropbox_blob->refresh_token,
                          "graph-token-second"});
}

TEST_F(CloudAccountsTest, ReauthenticationReplacesTheTokensOfTheSameAccountOnly) {
  Json connected = signed_in("connect_onedrive", Json::object(), {"--account", "megan"});
  ASSERT_EQ(connected["ok"], true) << connected.dump();
  const int64_t id = connected["result"]["id"];
  const auto before = stored("od-user-1");

  Json renewed = signed_in("reauthenticate_source", {{"id", id}}, {"--account", "megan"});
  ASSERT_EQ(renewed["ok"], true) << renewed.dump();
  EXPECT_EQ(renewed["result"], nullptr);
  EXPECT_EQ(stored("od-user-1")->access_token, "dropbox-token-first");
  EXPECT_NE(stored("od-user-1")->refresh_token, before->refresh_token);

  graph_.set_user("od-user-2", "Someone Else", "else@example.com");
  const auto kept = stored("od-user-1");
  Json other = signed_in("reauthenticate_source", {{"id", id}}, {"--account", "else"});
  EXPECT_EQ(other["error"], "Account mismatch: expected od-user-1, got od-user-2");
  EXPECT_EQ(stored("od-user-1"), kept);
  EXPECT_EQ(stored("od-user-2"), std::nullopt);

  EXPECT_EQ(app_->invoke("reauthenticate_source", {{"id", 999}})["error"], "Source not found");
}

TEST_F(CloudAccountsTest, CancelEndsTheWaitingSignInAtOnce) {
  EXPECT_EQ(app_->result_of("cancel_oauth", Json::object()), false);
  auto reply = std::async(std::launch::async,
                          [&] { return app_->invoke("connect_dropbox", Json::object()); });
  ASSERT_FALSE(opened_url(1).empty());
  EXPECT_EQ(app_->result_of("cancel_oauth", Json::object()), true);
  // The sign-in's own wait is minutes long: only the cancellation ends it this soon.
  ASSERT_EQ(reply.wait_for(60s), std::future_status::ready) << "the cancellation did not end it";
  Json answer = reply.get();
  EXPECT_EQ(answer["error"], "Connection attempt abandoned");
  EXPECT_EQ(app_->result_of("cancel_oauth", Json::object()), false);
  EXPECT_EQ(app_->result_of("list_sources", Json::object()).size(), 0u);
}

// A callback with another state (a stale tab, a forgery) is refused and cannot end the sign-in,
// which goes on waiting for the real one until the user cancels it.
TEST_F(CloudAccountsTest, AForgedOrDeclinedSignInStoresNothing) {
  auto forged = std::async(std::launch::async,
                           [&] { return app_->invoke("connect_onedrive", Json::object()); });
  ChildProcess browser(testing::browser_command(opened_url(++opened_), {"--state", "forged"}));
  browser.wait(30s);
  EXPECT_THAT(browser.stdout_text(), HasSubstr("callback 400 error"));
  EXPECT_EQ(forged.wait_for(500ms), std::future_status::timeout);
  EXPECT_EQ(app_->result_of("cancel_oauth", Json::object()), true);
  EXPECT_EQ(forged.get()["error"], "Connection attempt abandoned");
  Json declined = signed_in("connect_dropbox", Json::object(), {"--deny"});
  EXPECT_EQ(declined["error"], "The authorization request was declined");
  EXPECT_EQ(app_->result_of("list_sources", Json::object()).size(), 0u);
  EXPECT_EQ(stored("od-user-1"), std::nullopt);
  EXPECT_EQ(stored("dbid:user-1"), std::nullopt);
  // The authorize URL's state never reaches the log.
  const std::string url = opened_url(1);
  const std::string state = url.substr(url.find("state=") + 6, 22);
  EXPECT_EQ(log_text().find(state), std::string::npos);
}

// The browser hears of success only once the account is saved: when the provider then will not
// say who signed in, the page says the sign-in failed, and nothing is stored.
TEST_F(CloudAccountsTest, TheBrowserHearsOfSuccessOnlyOnceTheAccountIsSaved) {
  graph_.expire_token(kAccessTokens[0]);
  Json failed = signed_in("connect_onedrive", Json::object(), {"--account", "megan"});
  EXPECT_TRUE(failed["error"].is_string()) << failed.dump();
  EXPECT_THAT(last_browser_, HasSubstr("callback 400 error"));
  EXPECT_EQ(app_->result_of("list_sources", Json::object()).size(), 0u);
  EXPECT_EQ(stored("od-user-1"), std::nullopt);
}

// The sidebar's connect, naming, cancel and failure states in Chromium against this core.
TEST_F(CloudAccountsTest, TheSidebarConnectsNamesCancelsAndFails) {
  dropbox_.accept_token(kAccessTokens[0]);
  testing::run_page_script("cloud_accounts_page.mjs", app_->origin(), app_->token(),
                           {opened_file().string(), testing::oauth_server_dir() + "/browser.mjs"});
}

class CloudAppFormTest : public CloudAccountsTest {
 protected:
  CloudAppFormTest() : CloudAccountsTest(false, true) {}
};

// With no client id anywhere, every connect of a new user (the first-run welcome's, the
// sidebar's, the command palette's) meets the add-account form, which asks for the user's own
// app, refuses to start without one, keeps it, signs in with it, and lets a kept one be changed.
TEST_F(CloudAppFormTest, TheFormAsksForTheUsersOwnAppAndKeepsIt) {
  testing::run_page_script("cloud_app_form_page.mjs", app_->origin(), app_->token(),
                           {opened_file().string(), testing::oauth_server_dir() + "/browser.mjs"});
}

}  // namespace
}  // namespace kendrivel
