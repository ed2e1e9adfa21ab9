// Files and folders of a WebDAV and an S3 source in Debian's Chromium (playwright-core): copy,
// move, rename, new folder and delete, within each source and between local, WebDAV and S3
// sources, with the answers of the conflict dialog, against the real executable in test mode,
// Apache mod_dav and s3rver (behind its signature-checking proxy) started here, and GNOME
// Keyring holding the sources' secrets.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "net/curl_http_client.h"
#include "network/s3_connector.h"
#include "support/bridge_app.h"
#include "support/page_script.h"
#include "support/s3_servers.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "support/webdav_servers.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts files into a local folder, a WebDAV server and an S3 server, starts the application, adds
// the two servers as sources and then leaves the work to a script in the browser. The files have
// to be on the servers before add_source, because its wait covers only the first synchronisation,
// which is what brings them into the catalogue. The keyring is shared by the whole suite, while
// the work folder and both servers belong to the fixture object and are new for each test.
class NetworkFilesInChromium : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = new testing::PrivateSecretService(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  Json s3_config() const { return s3_.source_config("media"); }

  // Uploads straight to the server with the connector, not through the application. The file
  // s3-body is written anew for each key. A failed ASSERT ends only this helper, not the test that
  // called it.
  void put_into_s3(const std::string& key, const std::string& text) {
    network::S3Connector s3({std::make_shared<net::CurlHttpClient>(net::ClientOptions{}),
                             std::make_shared<net::CurlHttpClient>(net::ClientOptions{})});
    const network::ConnectorSettings settings{std::nullopt, s3_config(),
                                              testing::S3Server::source_secrets()};
    const fs::path body = work_.path() / "s3-body";
    testing::write_file(body, text);
    auto put = s3.upload(settings, body, key);
    ASSERT_TRUE(put) << put.error().message();
  }

  // Adds the source through the bridge and waits for its first synchronisation to end.
  void add_source(testing::BridgeApp& app, const std::string& protocol, const Json& config,
                  const Json& secrets, const std::string& name) {
    const Json added = app.result_of(
        "add_network_source",
        {{"protocol", protocol}, {"config", config}, {"secrets", secrets}, {"name", name}});
    ASSERT_EQ(added["type"], "success") << added.dump();
    const int64_t id = added["source"]["id"];
    // Asks every 100 ms for up to 60 seconds. A source without a syncStatus counts as not ready,
    // and leaving the loop at its end reaches FAIL.
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
      for (const Json& source : app.result_of("list_sources", Json::object())) {
        if (source["id"] == id && source.value("syncStatus", "") == "idle") return;
      }
    }
    FAIL() << name << " was never synchronised";
  }

  static inline testing::PrivateSecretService* keyring_ = nullptr;
  testing::TempDir work_;
  testing::ApacheWebDav dav_;
  testing::S3Server s3_{{"media"}};
};

TEST_F(NetworkFilesInChromium, CopiesMovesRenamesMakesAndDeletesOnWebDavAndS3) {
  const fs::path desk = work_.path() / "Desk";
  testing::write_file(desk / "notes.txt", "the local notes");
  fs::create_directories(desk / "Down");

  testing::write_file(dav_.data() / "Shared" / "readme.txt", "already there");
  testing::write_file(dav_.data() / "draft.txt", "a draft");
  testing::write_file(dav_.data() / "move-me.txt", "travels to S3");
  testing::write_file(dav_.data() / "obsolete.txt", "goes away");
  testing::write_file(dav_.data() / "Old Reports" / "q1.txt", "first quarter");
  testing::write_file(dav_.data() / "Scratch" / "tmp" / "x.txt", "scratch");
  dav_.share_data();
  // S3 has no real folders: the slashes in the keys are what make Albums, 2024 and Old.
  put_into_s3("/Albums/2024/summer.txt", "summer photos");
  put_into_s3("/Albums/cover.txt", "the cover");
  put_into_s3("/stale.txt", "stale");
  put_into_s3("/Old/a.txt", "old a");
  put_into_s3("/Old/b.txt", "old b");

  // The bus address leads to the suite's private keyring, so the sources' passwords do not go to
  // the one of the desktop session.
  testing::BridgeApp app(
      KENDRIVEL_EXECUTABLE, work_.path() / "home",
      testing::ChildProcess::Env{{"DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address()},
                                 {"KENDRIVEL_DATA_DIR", (work_.path() / "catalogue").string()}});
  add_source(app, "webdav",
             {{"server_url", dav_.url()}, {"username", dav_.user()}, {"allow_insecure", true}},
             {{"password", dav_.password()}}, "NAS");
  add_source(app, "s3", s3_config(), testing::S3Server::source_secrets(), "Bucket");

  // Besides the application's address and token, the script gets the WebDAV folder and the S3
  // keys, so it can look at either server without the application.
  testing::run_page_script("network_files_page.mjs", app.origin(), app.token(),
                           {desk.string(), dav_.data().string(), s3_.endpoint_url(), s3_.region(),
                            testing::S3Server::kAccessKeyId, testing::S3Server::kSecretAccessKey});
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
