// Whole folders between a network source (a real Apache mod_dav server) and cloud accounts (the
// fake Graph and Dropbox services), through a private staging folder: the trees on both sides,
// the catalogue of each, and a transfer cut short that must lose nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "cloud/credentials.h"
#include "net/curl_http_client.h"
#include "network/network_source.h"
#include "network/registry.h"
#include "network/webdav_connector.h"
#include "operations/folder_transfer.h"
#include "persistence/sources.h"
#include "support/catalogue.h"
#include "support/fake_dropbox.h"
#include "support/fake_graph.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "support/webdav_servers.h"
#include "util/clock.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using models::CloudProvider;
using models::ConflictResolution;
using models::Destination;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScopedEnv;
using Tree = std::map<std::string, std::string>;  // path -> content, folders as "path/" -> ""

constexpr const char* kToken = "peer-token";

class TestKey final : public network::IdentityKeySource {
 public:
  Result<std::string> identity_key() const override { return std::string("test identity key"); }
};

struct Peers {
  testing::PrivateSecretService secrets;
  testing::ApacheWebDav apache;
};
Peers* peers = nullptr;

class NetworkCloudFolders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static Peers started;
    peers = &started;
  }

  NetworkCloudFolders() {
    const network::ConnectorClients clients{
        std::make_shared<net::CurlHttpClient>(net::ClientOptions{.user_agent = "Kendrivel/1.8.2"}),
        std::make_shared<net::CurlHttpClient>(net::ClientOptions{
            .user_agent = "Kendrivel/1.8.2", .accept_untrusted_certificates = true})};
    registry_.register_connector(std::make_shared<network::WebDavConnector>(
        clients, catalogue_.db(), std::make_shared<TestKey>()));
    graph_.accept_token(kToken);
    dropbox_.accept_token(kToken);
    for (const char* account : {"od-acct", "db-acct"}) {
      EXPECT_TRUE(cloud::store_tokens(account, kToken, "refresh", unix_now() + 3600));
    }
    onedrive_ = catalogue_.add_remote_source("cloud", "OneDrive", "od-acct");
    catalogue_.exec(
        "INSERT INTO sources (type, name, path, provider, account_id, created_at) "
        "VALUES ('cloud', 'Dropbox', '/', 'dropbox', 'db-acct', 0)");
    dropbox_source_ = *catalogue_.scalar("SELECT max(id) FROM sources");
    docs_id_ = graph_.add_folder("/", "Docs");

    // A network source rooted in a folder of its own on the server.
    const std::string root = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const Json base = {{"server_url", peers->apache.url()},
                       {"username", peers->apache.user()},
                       {"allow_insecure", true}};
    const network::ConnectorSettings top{.config = base,
                                         .secrets = {{"password", peers->apache.password()}}};
    EXPECT_TRUE(webdav().create_folder(top, "/" + root));
    Json config = base;
    config["server_url"] = peers->apache.url() + root + "/";
    const std::string key = "network-cloud-test-" + root;
    EXPECT_TRUE(cloud::store_secrets(key, {{"password", peers->apache.password()}}));
    auto source = persistence::insert_network_source(catalogue_.db(), "Share", "webdav",
                                                     "apache:" + root, root, config, key);
    EXPECT_TRUE(source) << source.error().message();
    network_ = source ? source->id : 0;
  }
  ~NetworkCloudFolders() override {
    cloud::delete_credential("od-acct");
    cloud::delete_credential("db-acct");
  }

  network::NetworkConnector& webdav() const { return **registry_.get("webdav"); }
  network::ResolvedNetworkSource resolved() const {
    auto source = network::resolve_network_source(catalogue_.db(), registry_, network_);
    EXPECT_TRUE(source) << source.error().message();
    return *source;
  }
  Destination share(std::string folder) const {
    return {Destination::Network{static_cast<uint64_t>(network_), std::move(folder)}};
  }

  Json run(bool move, std::string path, int64_t source, Destination to,
           std::optional<std::string> cloud_id = std::nullopt,
           std::optional<ConflictResolutions> answers = std::nullopt) {
    const bool is_cloud = cloud_id.has_value();
    FolderTransfer folder{
        std::move(path),    source,    std::move(to), is_cloud, std::move(cloud_id),
        std::move(answers), &registry_};
    auto reply = move ? move_folder_to(folder, events_, catalogue_.db(), lock_)
                      : copy_folder_to(folder, events_, catalogue_.db(), lock_);
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? Json(*reply) : Json();
  }

  // What the server holds below the source's root.
  Tree server_tree() const {
    const auto source = resolved();
    Tree tree;
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
      const std::string folder = folders.back();
      folders.pop_back();
      auto children = source.connector->list_children(source.settings, folder);
      EXPECT_TRUE(children) << children.error().user_text();
      if (!children) return tree;
      for (const auto& child : *children) {
        if (child.is_dir) {
          tree[child.path + "/"] = "";
          folders.push_back(child.path);
          continue;
        }
        auto file = source.connector->download(source.settings, child.path, local_.path());
        EXPECT_TRUE(file) << file.error().user_text();
        tree[child.path] = file ? testing::read_file(*file) : "?";
        if (file) fs::remove(*file);
      }
    }
    return tree;
  }
  std::vector<std::string> rows(int64_t source) const {
    auto found = catalogue_.db().with_reader([&](persistence::Connection& conn) {
      return conn.query_rows(
          "SELECT path FROM files WHERE source_id = ?1 ORDER BY path",
          [](const persistence::Row& row) { return row.text(0); }, source);
    });
    EXPECT_TRUE(found) << found.error().message();
    return found ? *found : std::vector<std::string>{};
  }
  std::vector<std::string> changed_accounts() const {
    std::vector<std::string> all;
    for (const Json& p : events_.payloads_of("cloud-files-changed")) all.push_back(p["account_id"]);
    return all;
  }
  bool staging_left() const {
    const fs::path temp = local_.path() / "com.kendrivel";
    return fs::exists(temp) && !fs::is_empty(temp);
  }

  testing::FakeGraph graph_;
  testing::FakeDropbox dropbox_;
  testing::TempDir local_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", local_.path().string()};
  ScopedEnv test_mode_{"KENDRIVEL_E2E", "1"};
  ScopedEnv graph_base_{"KENDRIVEL_E2E_GRAPH_BASE_URL", graph_.base_url()};
  ScopedEnv dropbox_api_{"KENDRIVEL_E2E_DROPBOX_API_BASE", dropbox_.api_base()};
  ScopedEnv dropbox_content_{"KENDRIVEL_E2E_DROPBOX_CONTENT_BASE", dropbox_.api_base()};
  testing::TestCatalogue catalogue_;
  network::ConnectorRegistry registry_;
  RecordingEventSink events_;
  LockManager lock_;
  int64_t onedrive_ = 0;
  int64_t dropbox_source_ = 0;
  int64_t network_ = 0;
  std::string docs_id_;
};

TEST_F(NetworkCloudFolders, NetworkFolderGoesUpIntoACloudFolderAndAMoveRemovesItAfterwards) {
  const std::string from_disk = (local_.path() / "Album").string();
  testing::write_file(local_.path() / "Album/a.txt", "alpha");
  testing::write_file(local_.path() / "Album/sub/b.txt", std::string(70000, 'b'));
  const int64_t local_source = catalogue_.add_local_source("Local", local_.path().string());
  ASSERT_EQ(run(false, from_disk, local_source, share("/"))["type"], "success");
  ASSERT_THAT(rows(network_), ElementsAre("/Album/a.txt", "/Album/sub/b.txt"));

  const Destination docs{
      Destination::Cloud{"od-acct", docs_id_, "/Docs", CloudProvider::kOneDrive}};
  const Json copied = run(false, "/Album", network_, docs);
  EXPECT_EQ(copied["type"], "success") << copied.dump();
  EXPECT_EQ(graph_.item_at("/Docs/Album/sub/b.txt")->content, std::string(70000, 'b'));
  EXPECT_THAT(changed_accounts(), ElementsAre("od-acct"));
  EXPECT_EQ(run(false, "/Album", network_, docs),
            (Json{{"type", "error"}, {"message", "Folder 'Album' already exists at destination"}}));

  // Cut off mid-upload: the network folder and its rows stay whole.
  int uploads = 0;
  graph_.intercept([&](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
    if (request.method == "PUT" && ++uploads == 2) {
      return testing::Reply{
          .headers = {{"Content-Length", "400"}}, .body = "{", .close_after = true};
    }
    return std::nullopt;
  });
  const ConflictResolutions replace{{"/Album", ConflictResolution::kReplace}};
  EXPECT_EQ(run(true, "/Album", network_, docs, std::nullopt, replace)["type"], "error");
  EXPECT_EQ(server_tree().at("/Album/sub/b.txt"), std::string(70000, 'b'));
  EXPECT_THAT(rows(network_), ElementsAre("/Album/a.txt", "/Album/sub/b.txt"));
  EXPECT_FALSE(staging_left());

  graph_.intercept(nullptr);
  const Json moved = run(true, "/Album", network_, docs, std::nullopt, replace);
  EXPECT_EQ(moved["type"], "success") << moved.dump();
  EXPECT_EQ(graph_.item_at("/Docs/Album/a.txt")->content, "alpha");
  EXPECT_EQ(server_tree().count("/Album/"), 0u);
  EXPECT_THAT(rows(network_), ElementsAre());
  EXPECT_FALSE(staging_left());
}

TEST_F(NetworkCloudFolders, CloudFolderComesDownIntoANetworkFolder) {
  dropbox_.add_file("/Inbox/Box/one.txt", "1");
  dropbox_.add_file("/Inbox/Box/deep/two.txt", "2");
  catalogue_.add_file(dropbox_source_, "/Inbox/Box/one.txt", std::nullopt,
                      dropbox_.entry_at("/Inbox/Box/one.txt")->id);

  // A download cut short writes nothing to the server and keeps the cloud folder.
  dropbox_.intercept([](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
    if (request.target.find("files/download") != std::string::npos &&
        request.header("Dropbox-API-Arg").value_or("").find("two.txt") != std::string::npos) {
      return testing::Reply{
          .headers = {{"Content-Length", "100"}}, .body = "2", .close_after = true};
    }
    return std::nullopt;
  });
  EXPECT_EQ(run(true, "/Inbox/Box", dropbox_source_, share("/"), "/Inbox/Box")["type"], "error");
  EXPECT_EQ(server_tree(), Tree{});
  EXPECT_TRUE(dropbox_.entry_at("/Inbox/Box/deep/two.txt"));
  EXPECT_FALSE(staging_left());

  dropbox_.intercept(nullptr);
  const Json moved = run(true, "/Inbox/Box", dropbox_source_, share("/"), "/Inbox/Box");
  EXPECT_EQ(moved["type"], "success") << moved.dump();
  EXPECT_EQ(
      server_tree(),
      (Tree{{"/Box/", ""}, {"/Box/deep/", ""}, {"/Box/deep/two.txt", "2"}, {"/Box/one.txt", "1"}}));
  EXPECT_THAT(rows(network_), ElementsAre("/Box/deep/two.txt", "/Box/one.txt"));
  EXPECT_FALSE(dropbox_.entry_at("/Inbox/Box"));
  EXPECT_THAT(rows(dropbox_source_), ElementsAre());
  EXPECT_THAT(changed_accounts(), ElementsAre("db-acct"));

  FolderTransfer no_id{"/Inbox/X",   dropbox_source_, share("/"), true,
                       std::nullopt, std::nullopt,    &registry_};
  const auto refused = copy_folder_to(no_id, events_, catalogue_.db(), lock_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Missing cloud folder id");
}

}  // namespace
}  // namespace kendrivel::operations
