// Network sources through the real executable's bridge, against real servers started here:
// Apache mod_dav and s3rver (behind its signature-checking proxy), with GNOME Keyring as the
// Secret Service. Sources are added through the commands and through the add-source form in
// Chromium; each synchronisation is checked row for row against the server's tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "net/curl_http_client.h"
#include "network/s3_connector.h"
#include "support/archive_fixtures.h"
#include "support/bridge_app.h"
#include "support/bridge_events.h"
#include "support/named_tree.h"
#include "support/page_script.h"
#include "support/s3_servers.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "support/webdav_servers.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Rows = std::vector<std::string>;

// Each test gets its own home folder, WebDAV and S3 servers and running app, while the keyring is
// shared by the suite. The constructor fills the WebDAV tree before the app starts. A test then
// sends commands through app_, waits for the source's status, and compares the rows in the app's
// SQLite file with what it put on the server. The event stream shows what the app announced
// meanwhile.
class NetworkSourcesTest : public ::testing::Test {
 protected:
  // The pointer is static because gtest builds a new fixture object for each test, and the keyring
  // has to outlive them.
  static void SetUpTestSuite() { keyring_ = new testing::PrivateSecretService(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  // The tree that kDavFiles and kDavFolders describe, so a change here must be made there too. The
  // empty folder shows that a folder with no files below it is still mirrored.
  NetworkSourcesTest() {
    testing::write_file(dav_->data() / "docs" / "a.txt", "abc");
    testing::write_file(dav_->data() / "docs" / "deep" / "b.md", "# b\n");
    testing::write_file(dav_->data() / "top.bin", std::string(1000, 'x'));
    fs::create_directories(dav_->data() / "empty");
    // Comes after the writes; a test that changes the tree later calls it again before it syncs.
    dav_->share_data();
    // The app reaches the suite's keyring through the bus address, and keeps its data in the
    // folder that catalogue() reads from.
    app_ = std::make_unique<testing::BridgeApp>(
        KENDRIVEL_EXECUTABLE, home_.path(),
        testing::ChildProcess::Env{{"DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address()},
                                   {"KENDRIVEL_DATA_DIR", (home_.path() / "catalogue").string()}});
    // The stream needs the port and token of the started app. Waiting for the connection here
    // means that it is open before a test causes its first event.
    events_ = std::make_unique<testing::BridgeEventStream>(app_->port(), app_->token());
    EXPECT_TRUE(events_->wait_connected(10s));
  }
  // The destructor's body runs before the members are destroyed, so the app stops while its home
  // folder still exists.
  ~NetworkSourcesTest() override { app_->stop(); }

  // Holds no password: a caller passes it in the secrets or adds it to the config, whichever way
  // it wants to exercise.
  Json dav_config() const {
    return {{"server_url", dav_->url()}, {"username", dav_->user()}, {"allow_insecure", true}};
  }
  Json s3_config() const { return s3_.source_config("media"); }

  fs::path catalogue() const { return home_.path() / "catalogue" / "kendrivel.db"; }
  // One text per row, with the columns joined by a bar. The third column is 1 when the remote id
  // equals the path, so a.txt reads as /docs/a.txt|3|1|/docs.
  Rows files(int64_t id) const {
    return testing::sqlite3_rows(
        catalogue(), fmt::format("SELECT path, size, remote_id = path, parent_path FROM files "
                                 "WHERE source_id = {} ORDER BY path",
                                 id));
  }
  Rows folders(int64_t id) const {
    return testing::sqlite3_rows(
        catalogue(),
        fmt::format("SELECT path FROM folders WHERE source_id = {} ORDER BY path", id));
  }

  // The source once its synchronisation has ended in `status`.
  Json wait_for_status(int64_t id, std::string_view status) {
    // Keeps the newest state seen of the source, so that a timeout can report where it stood.
    Json last;
    // Asks every 100 ms for up to 60 seconds. The status is polled and not taken from events, so a
    // status that passes between two polls can be missed; callers wait for the one a run ends in.
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
      for (const Json& source : app_->result_of("list_sources", Json::object())) {
        if (source["id"] == id) last = source;
      }
      if (last.value("syncStatus", "") == status) return last;
    }
    // This failure does not end the test: the caller gets the last state seen and goes on to its
    // own checks.
    ADD_FAILURE() << "source " << id << " never reached " << status << ": " << last.dump() << "\n"
                  << events_->dump();
    return last;
  }

  // Counts the events of one source. A payload without a sourceId reads as 0 and so does not count
  // for a real source.
  size_t events_named(std::string_view name, int64_t id) const {
    auto payloads = events_->sink().payloads_of(name);
    return std::count_if(payloads.begin(), payloads.end(),
                         [&](const Json& p) { return p.value("sourceId", int64_t{0}) == id; });
  }

  static testing::PrivateSecretService* keyring_;
  // Members are built in this order and destroyed in reverse. The constructor's body starts the
  // app once the folder and both servers exist.
  testing::TempDir home_;
  // Held by pointer so that a test can take the server down midway with reset().
  std::unique_ptr<testing::ApacheWebDav> dav_ = std::make_unique<testing::ApacheWebDav>();
  testing::S3Server s3_{{"media"}};
  std::unique_ptr<testing::BridgeApp> app_;
  std::unique_ptr<testing::BridgeEventStream> events_;
};

testing::PrivateSecretService* NetworkSourcesTest::keyring_ = nullptr;

// Path, size, whether the remote id equals the path, and parent. The sizes are those written by
// the constructor: "abc" is 3 bytes and "# b" with its newline is 4.
const Rows kDavFiles = {"/docs/a.txt|3|1|/docs", "/docs/deep/b.md|4|1|/docs/deep",
                        "/top.bin|1000|1|/"};
// The root is the parent of /top.bin but has no folder row of its own.
const Rows kDavFolders = {"/docs", "/docs/deep", "/empty"};

TEST_F(NetworkSourcesTest, WebDavIsTestedAddedAndMirroredThenFollowsTheServer) {
  const Json protocols = app_->result_of("list_network_protocols", Json::object());
  ASSERT_EQ(protocols.size(), 2u);
  EXPECT_EQ(protocols[0]["displayName"], "Amazon S3");
  EXPECT_EQ(protocols[1]["displayName"], "WebDAV");

  // Uses invoke, which hands back the whole answer with its ok flag and error text, because this
  // command is meant to fail.
  Json wrong = app_->invoke(
      "test_network_connection",
      {{"protocol", "webdav"}, {"config", dav_config()}, {"secrets", {{"password", "not it"}}}});
  ASSERT_FALSE(wrong["ok"]) << wrong.dump();
  EXPECT_THAT(wrong["error"].get<std::string>(), StartsWith("Authentication failed: "));

  // The password sent among the plain settings still goes to the credential store alone.
  Json config = dav_config();
  config["password"] = dav_->password();
  // The secrets are empty here, so the connection can succeed only with the password found in the
  // config.
  const Json tested =
      app_->result_of("test_network_connection",
                      {{"protocol", "webdav"}, {"config", config}, {"secrets", Json::object()}});
  EXPECT_FALSE(tested.value("displayEndpoint", "").empty()) << tested.dump();

  // The spaces around the name are there to be trimmed: the source must come back as "NAS".
  const Json added = app_->result_of("add_network_source", {{"protocol", "webdav"},
                                                            {"config", config},
                                                            {"secrets", Json::object()},
                                                            {"name", "  NAS  "}});
  ASSERT_EQ(added["type"], "success") << added.dump();
  EXPECT_EQ(added["source"]["name"], "NAS");
  // The answer describes the source as it was added, before its first synchronisation has counted
  // anything.
  EXPECT_EQ(added["source"]["fileCount"], 0);
  const int64_t id = added["source"]["id"];

  EXPECT_EQ(wait_for_status(id, "idle")["fileCount"], 3);
  EXPECT_EQ(files(id), kDavFiles);
  EXPECT_EQ(folders(id), kDavFolders);
  // instr gives 0 when the text does not occur, so the first column shows that the stored config
  // has no password entry. The second shows that the row holds a key to the credential instead, 72
  // characters long.
  EXPECT_THAT(testing::sqlite3_rows(catalogue(),
                                    fmt::format("SELECT instr(connector_config, 'password'), "
                                                "length(credential_key) FROM sources WHERE id = {}",
                                                id)),
              ElementsAre("0|72"));
  // The event reaches the test's stream after the status that ends the sync.
  EXPECT_TRUE(events_->sink().wait_for(
      "cloud-sync-completed", [&](const Json& p) { return p.value("sourceId", int64_t{0}) == id; },
      10s));
  // Counted after the wait above, since a count taken at once could still be 0.
  EXPECT_EQ(events_named("cloud-sync-completed", id), 1u);

  // Neither the config nor the secrets hold a password this time, yet the source is recognised as
  // one already added.
  const Json again = app_->result_of(
      "add_network_source",
      {{"protocol", "webdav"}, {"config", dav_config()}, {"secrets", Json::object()}});
  EXPECT_EQ(again["type"], "alreadyExists") << again.dump();

  // Changes made on the server appear with the next synchronisation.
  testing::write_file(dav_->data() / "docs" / "new.txt", "new!");
  fs::remove(dav_->data() / "top.bin");
  fs::remove_all(dav_->data() / "docs" / "deep");
  dav_->share_data();
  const Json resync = app_->result_of("force_full_resync", {{"id", id}});
  // The source is already syncing when the command answers, so the wait below cannot be satisfied
  // by the idle state of the first run.
  EXPECT_EQ(resync["syncStatus"], "syncing");
  // Three files, plus new.txt, less top.bin and deep/b.md, leaves two.
  EXPECT_EQ(wait_for_status(id, "idle")["fileCount"], 2);
  EXPECT_EQ(files(id), (Rows{"/docs/a.txt|3|1|/docs", "/docs/new.txt|4|1|/docs"}));
  EXPECT_EQ(folders(id), (Rows{"/docs", "/empty"}));
}

TEST_F(NetworkSourcesTest, AServerGoneAtTheNextSyncIsAnnouncedOnceAndPrunesNothing) {
  Json config = dav_config();
  const Json added = app_->result_of(
      "add_network_source",
      {{"protocol", "webdav"}, {"config", config}, {"secrets", {{"password", dav_->password()}}}});
  ASSERT_EQ(added["type"], "success") << added.dump();
  const int64_t id = added["source"]["id"];
  // The first run has to finish, or there would be no rows for the failed run to keep.
  wait_for_status(id, "idle");

  // Destroys the server while the app keeps running with the source in its catalogue.
  dav_.reset();
  ASSERT_EQ(app_->result_of("refresh_source", {{"id", id}})["syncStatus"], "syncing");
  wait_for_status(id, "error");
  // The failed run saw no files at all, and must not take that for an empty server.
  EXPECT_EQ(files(id), kDavFiles);
  const auto errors = events_->sink().payloads_of("cloud-sync-error");
  ASSERT_EQ(errors.size(), 1u) << events_->dump();
  EXPECT_THAT(errors[0]["error"].get<std::string>(), StartsWith("Cannot reach the server: "));
}

TEST_F(NetworkSourcesTest, S3BucketOfASelfHostedStoreIsMirrored) {
  // Puts the objects into the bucket directly through a connector of the test's own, so the app
  // meets them first in its synchronisation.
  network::S3Connector seeder({std::make_shared<net::CurlHttpClient>(net::ClientOptions{}),
                               std::make_shared<net::CurlHttpClient>(net::ClientOptions{})});
  const network::ConnectorSettings settings{std::nullopt, s3_config(),
                                            testing::S3Server::source_secrets()};
  // Five bytes, which is the size expected for both objects below.
  testing::write_file(home_.path() / "seed.bin", "12345");
  for (const char* key : {"/photos/2024/x.jpg", "/notes.txt"}) {
    auto put = seeder.upload(settings, home_.path() / "seed.bin", key);
    ASSERT_TRUE(put) << put.error().message();
  }

  const Json added =
      app_->result_of("add_network_source", {{"protocol", "s3"},
                                             {"config", s3_config()},
                                             {"secrets", testing::S3Server::source_secrets()}});
  ASSERT_EQ(added["type"], "success") << added.dump();
  const int64_t id = added["source"]["id"];
  EXPECT_EQ(wait_for_status(id, "idle")["fileCount"], 2);
  EXPECT_EQ(files(id), (Rows{"/notes.txt|5|1|/", "/photos/2024/x.jpg|5|1|/photos/2024"}));
  // Two keys were uploaded and no folders; these rows stand for the leading parts of
  // /photos/2024/x.jpg.
  EXPECT_EQ(folders(id), (Rows{"/photos", "/photos/2024"}));

  // Differs from the first source in its bucket and has a wrong secret. The refusal arrives as a
  // result of type error, not as a failed command.
  const Json wrong =
      app_->result_of("add_network_source", {{"protocol", "s3"},
                                             {"config",
                                              {{"bucket", "other"},
                                               {"access_key_id", "S3RVER"},
                                               {"endpoint_url", s3_.endpoint_url()},
                                               {"path_style", true},
                                               {"allow_insecure", true},
                                               {"region", s3_.region()}}},
                                             {"secrets", {{"secret_access_key", "wrong"}}}});
  EXPECT_EQ(wrong["type"], "error") << wrong.dump();
  // The refused source leaves no row: the count is still that of the first one.
  EXPECT_EQ(testing::sqlite3_rows(catalogue(), "SELECT count(*) FROM sources"), Rows{"1"});
}

TEST_F(NetworkSourcesTest, TheAddFormTestsFirstThenAddsWebDavAndS3) {
  // The script takes these values by position, so their order must agree with the one it reads
  // them in.
  ASSERT_TRUE(testing::run_page_script(
      "network_sources_page.mjs", app_->origin(), app_->token(),
      {dav_->url(), dav_->user(), dav_->password(), s3_.endpoint_url(), s3_.region(),
       testing::S3Server::kAccessKeyId, testing::S3Server::kSecretAccessKey}));
  // Ordering by provider puts s3 before webdav, which fixes which row is which below.
  const Rows sources = testing::sqlite3_rows(
      catalogue(), "SELECT id, provider, name FROM sources ORDER BY provider");
  ASSERT_EQ(sources.size(), 2u);
  // stoll stops at the first character that is not a digit, so a row such as 1|s3|Bucket yields 1.
  const int64_t s3_id = std::stoll(sources[0]);
  const int64_t dav_id = std::stoll(sources[1]);
  EXPECT_THAT(sources[0], ::testing::EndsWith("|s3|Bucket"));
  wait_for_status(dav_id, "idle");
  wait_for_status(s3_id, "idle");
  EXPECT_EQ(files(dav_id), kDavFiles);
  // This test uploads no objects, so the source ends idle with no files.
  EXPECT_EQ(files(s3_id), Rows{});
}

// Opening, sharing and previewing download the file; an archive is listed and extracted from a
// download. Once the server is gone each answers the failure and leaves no copy behind.
TEST_F(NetworkSourcesTest, FilesAreSharedPreviewedAndArchivesExtractedFromDownloads) {
  testing::write_file(home_.path() / "zip" / "inner.txt", "inside");
  // Run inside the folder so that the member is stored as plain inner.txt, with no leading path.
  testing::run_in(home_.path() / "zip",
                  fmt::format("zip -q {} inner.txt", (dav_->data() / "pack.zip").string()));
  dav_->share_data();
  const Json added =
      app_->result_of("add_network_source", {{"protocol", "webdav"},
                                             {"config", dav_config()},
                                             {"secrets", {{"password", dav_->password()}}}});
  ASSERT_EQ(added["type"], "success") << added.dump();
  const int64_t id = added["source"]["id"];
  // The three files of the constructor and pack.zip.
  EXPECT_EQ(wait_for_status(id, "idle")["fileCount"], 4);
  const Json a_txt = {{"path", "/docs/a.txt"}, {"remoteId", "/docs/a.txt"}, {"sourceId", id}};

  const Json shared = app_->result_of("resolve_share_path", a_txt);
  ASSERT_EQ(shared["type"], "Resolved") << shared.dump();
  EXPECT_EQ(testing::read_file(shared["path"].get<std::string>()), "abc");
  // The folder that holds the downloaded copy; its entries are counted at the end.
  const fs::path temp = fs::path(shared["path"].get<std::string>()).parent_path();
  const std::string preview =
      app_->result_of("download_cloud_file_for_preview",
                      {{"sourceId", id}, {"remoteId", "/docs/a.txt"}, {"fileName", "a.txt"}});
  EXPECT_EQ(testing::read_file(preview), "abc");

  // The archive commands take the id of the file's catalogue row, not its path or remote id.
  const Rows archive = testing::sqlite3_rows(
      catalogue(),
      fmt::format("SELECT id FROM files WHERE source_id = {} AND path = '/pack.zip'", id));
  ASSERT_EQ(archive.size(), 1u);
  const int64_t archive_id = std::stoll(archive[0]);
  const Json members = app_->result_of("get_archive_contents", {{"archiveId", archive_id}});
  ASSERT_EQ(members.size(), 1u) << members.dump();
  EXPECT_EQ(members[0]["archivePath"], "inner.txt");
  const Json extracted = app_->result_of("extract_archive", {{"archiveId", archive_id}});
  ASSERT_EQ(extracted["type"], "Success") << extracted.dump();
  EXPECT_EQ(
      testing::read_file(fs::path(extracted["destination_path"].get<std::string>()) / "inner.txt"),
      "inside");

  // Taken after the successful downloads, so that a later difference can come only from the failed
  // ones.
  const auto before = std::distance(fs::directory_iterator(temp), fs::directory_iterator());
  dav_.reset();
  // This file has not been downloaded in this test, so no earlier copy can stand in for the
  // missing server.
  const Json top = {{"path", "/top.bin"}, {"remoteId", "/top.bin"}, {"sourceId", id}};
  for (const char* command : {"resolve_share_path", "open_file"}) {
    const Json failed = app_->result_of(command, top);
    EXPECT_EQ(failed["type"], "Error") << failed.dump();
    EXPECT_THAT(failed["message"].get<std::string>(), StartsWith("Cannot reach the server: "));
  }
  // Here the command itself fails, while the two above answer with a result of type Error.
  const Json no_preview =
      app_->invoke("download_cloud_file_for_preview",
                   {{"sourceId", id}, {"remoteId", "/top.bin"}, {"fileName", "top.bin"}});
  EXPECT_THAT(no_preview["error"].get<std::string>(), StartsWith("Cannot reach the server: "));
  // An equal count means that none of the three failed downloads left a partial file there.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp), fs::directory_iterator()), before);
}

}  // namespace
}  // namespace kendrivel
