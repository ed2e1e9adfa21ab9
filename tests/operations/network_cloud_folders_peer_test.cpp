// Whole folders between a network source (a real Apache mod_dav server) and cloud accounts (the
// fake Graph and Dropbox services), through a private staging folder: the trees on both sides,
// the catalogue of each, and a transfer cut short that must lose nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "network/network_source.h"
#include "network/registry.h"
#include "operations/folder_transfer.h"
#include "store/registry.h"
#include "support/catalogue.h"
#include "support/network_peers.h"
#include "support/temp_dir.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using models::ConflictResolution;
using models::Destination;
using ::testing::ElementsAre;
using testing::ScopedEnv;
using Tree = testing::RemoteTree;

// Null until SetUpTestSuite runs. It points to servers shared by the whole suite, so tests stay
// apart only through the source root each one adds.
testing::NetworkPeers* folder_peers = nullptr;

// Gives each test a fresh catalogue, cloud accounts, event record and network source, while the
// servers are shared. Tests start transfers with run() and then compare three views: the server's
// tree, the catalogue rows and the cloud services.
class NetworkCloudFolders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A function static keeps the servers running after this function returns, so the pointer
    // stays valid for every test.
    static testing::NetworkPeers started({});
    folder_peers = &started;
  }

  NetworkCloudFolders() {
    testing::register_network_connectors(registry_, catalogue_.db());
    // The test's name becomes the root folder of its source, so no test sees another's files on
    // the shared server.
    const std::string root = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    network_ = folder_peers->add_source(catalogue_.db(), "apache", root, "Share");
  }

  network::ResolvedNetworkSource resolved() const {
    auto source = network::resolve_network_source(catalogue_.db(), registry_, network_);
    EXPECT_TRUE(source) << source.error().message();
    return *source;
  }
  Destination share(std::string folder) const {
    return {Destination::Network{static_cast<uint64_t>(network_), std::move(folder)}};
  }

  // Sends one folder copy or move and returns the reply as Json. The folder counts as a cloud
  // folder exactly when cloud_id is given. A Result error fails the test here, while a reply of
  // type "error" or "partial_success" is returned for the caller to check.
  Json run(bool move, std::string path, int64_t source, Destination to,
           std::optional<std::string> cloud_id = std::nullopt,
           std::optional<ConflictResolutions> answers = std::nullopt) {
    const bool is_cloud = cloud_id.has_value();
    FolderTransfer folder{std::move(path),   source, std::move(to), is_cloud, std::move(cloud_id),
                          std::move(answers)};
    auto reply = move ? move_folder_to(folder, events_, catalogue_.db(), stores_, lock_)
                      : copy_folder_to(folder, events_, catalogue_.db(), stores_, lock_);
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? Json(*reply) : Json();
  }

  // What the server holds below the source's root.
  Tree server_tree() const { return testing::remote_tree(resolved(), local_.path()); }
  // Ordered by path, so that ElementsAre can compare the list position by position.
  std::vector<std::string> rows(int64_t source) const {
    auto found = catalogue_.db().with_reader([&](persistence::Connection& conn) {
      return conn.query_rows(
          "SELECT path FROM files WHERE source_id = ?1 ORDER BY path",
          [](const persistence::Row& row) { return row.text(0); }, source);
    });
    EXPECT_TRUE(found) << found.error().message();
    return found ? *found : std::vector<std::string>{};
  }
  // One item per event, in order and with repeats. The events are not cleared between runs, so a
  // later check also sees those of earlier transfers.
  std::vector<std::string> changed_accounts() const {
    std::vector<std::string> all;
    for (const Json& p : events_.payloads_of("cloud-files-changed")) all.push_back(p["account_id"]);
    return all;
  }
  // Looks below local_ because runtime_ points XDG_RUNTIME_DIR there. The folder itself may remain
  // as long as it is empty.
  bool staging_left() const {
    const fs::path temp = local_.path() / "com.kendrivel";
    return fs::exists(temp) && !fs::is_empty(temp);
  }

  // Declaration order matters from here on: runtime_ reads the path of local_, cloud_ needs
  // catalogue_, and stores_ takes the address of registry_. Destruction runs in reverse, so the
  // variable is released before its folder goes.
  testing::TempDir local_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", local_.path().string()};
  testing::TestCatalogue catalogue_;
  testing::CloudAccounts cloud_{catalogue_};
  network::ConnectorRegistry registry_;
  const store::StoreRegistry stores_{catalogue_.db(), &registry_};
  RecordingEventSink events_;
  LockManager lock_;
  int64_t network_ = 0;
};

TEST_F(NetworkCloudFolders, NetworkFolderGoesUpIntoACloudFolderAndAMoveRemovesItAfterwards) {
  const std::string from_disk = (local_.path() / "Album").string();
  testing::write_file(local_.path() / "Album/a.txt", "alpha");
  testing::write_file(local_.path() / "Album/sub/b.txt", std::string(70000, 'b'));
  const int64_t local_source = catalogue_.add_local_source("Local", local_.path().string());
  // The server is filled through a real upload, not directly, so the catalogue rows of the network
  // source exist before the cloud copy starts.
  ASSERT_EQ(run(false, from_disk, local_source, share("/"))["type"], "success");
  ASSERT_THAT(rows(network_), ElementsAre("/Album/a.txt", "/Album/sub/b.txt"));

  const Destination docs = cloud_.onedrive_docs();
  const Json copied = run(false, "/Album", network_, docs);
  EXPECT_EQ(copied["type"], "success") << copied.dump();
  EXPECT_EQ(cloud_.graph.item_at("/Docs/Album/sub/b.txt")->content, std::string(70000, 'b'));
  EXPECT_THAT(changed_accounts(), ElementsAre("od-acct"));
  // Without answers, a taken folder name comes back as an error reply, not as a list of conflicts.
  EXPECT_EQ(run(false, "/Album", network_, docs),
            (Json{{"type", "error"}, {"message", "Folder 'Album' already exists at destination"}}));

  // Cut off mid-upload: that file fails alone, and the network folder and its rows stay whole.
  int uploads = 0;
  cloud_.graph.intercept([&](const testing::ServedRequest& request)
                             -> std::optional<testing::Reply> {
    // Counts PUT requests only, and the first one passes. The second gets a reply that announces
    // 400 bytes, sends one and closes the connection.
    if (request.method == "PUT" && ++uploads == 2) {
      return testing::Reply{
          .headers = {{"Content-Length", "400"}}, .body = "{", .close_after = true};
    }
    return std::nullopt;
  });
  // Answers are keyed by the path of the source folder, not by its place at the destination.
  const ConflictResolutions replace{{"/Album", ConflictResolution::kReplace}};
  EXPECT_EQ(run(true, "/Album", network_, docs, std::nullopt, replace)["type"], "partial_success");
  EXPECT_EQ(server_tree().at("/Album/sub/b.txt"), std::string(70000, 'b'));
  // Both rows must remain although one of the two uploads may have succeeded: a move that is not
  // complete removes nothing from the source's catalogue.
  EXPECT_THAT(rows(network_), ElementsAre("/Album/a.txt", "/Album/sub/b.txt"));
  EXPECT_FALSE(staging_left());

  cloud_.graph.intercept(nullptr);
  const Json moved = run(true, "/Album", network_, docs, std::nullopt, replace);
  EXPECT_EQ(moved["type"], "success") << moved.dump();
  EXPECT_EQ(cloud_.graph.item_at("/Docs/Album/a.txt")->content, "alpha");
  // Folder keys in the tree end with a slash, so this checks that the folder itself is gone and
  // not merely its files.
  EXPECT_EQ(server_tree().count("/Album/"), 0u);
  EXPECT_THAT(rows(network_), ElementsAre());
  EXPECT_FALSE(staging_left());
}

TEST_F(NetworkCloudFolders, CloudFolderComesDownIntoANetworkFolder) {
  cloud_.dropbox.add_file("/Inbox/Box/one.txt", "1");
  cloud_.dropbox.add_file("/Inbox/Box/deep/two.txt", "2");
  // Only one.txt gets a row, tied to the service's id, so the finished move has a cloud row to
  // remove. two.txt stays uncatalogued on the cloud side and must still arrive with a network row.
  catalogue_.add_file(cloud_.dropbox_source, "/Inbox/Box/one.txt", std::nullopt,
                      cloud_.dropbox.entry_at("/Inbox/Box/one.txt")->id);

  // A download cut short writes nothing of that file to the server and keeps the cloud folder.
  cloud_.dropbox.intercept([](const testing::ServedRequest& request)
                               -> std::optional<testing::Reply> {
    // The file's path travels in the Dropbox-API-Arg header, so both the target and the header are
    // checked. The download of one.txt passes, while two.txt announces 100 bytes and delivers one.
    if (request.target.find("files/download") != std::string::npos &&
        request.header("Dropbox-API-Arg").value_or("").find("two.txt") != std::string::npos) {
      return testing::Reply{
          .headers = {{"Content-Length", "100"}}, .body = "2", .close_after = true};
    }
    return std::nullopt;
  });
  EXPECT_EQ(run(true, "/Inbox/Box", cloud_.dropbox_source, share("/"), "/Inbox/Box")["type"],
            "partial_success");
  // The whole tree is compared: the folder "deep" was made, but two.txt is absent instead of being
  // present with a single byte.
  EXPECT_EQ(server_tree(), (Tree{{"/Box/", ""}, {"/Box/deep/", ""}, {"/Box/one.txt", "1"}}));
  EXPECT_TRUE(cloud_.dropbox.entry_at("/Inbox/Box/deep/two.txt"));
  EXPECT_FALSE(staging_left());

  // The retry merges into what arrived, and only then removes the cloud folder.
  cloud_.dropbox.intercept(nullptr);
  // The folder made by the first run now takes the name, so the retry needs an answer. Replace
  // keeps one.txt and adds two.txt beside it.
  const Json moved = run(true, "/Inbox/Box", cloud_.dropbox_source, share("/"), "/Inbox/Box",
                         ConflictResolutions{{"/Inbox/Box", ConflictResolution::kReplace}});
  EXPECT_EQ(moved["type"], "success") << moved.dump();
  EXPECT_EQ(
      server_tree(),
      (Tree{{"/Box/", ""}, {"/Box/deep/", ""}, {"/Box/deep/two.txt", "2"}, {"/Box/one.txt", "1"}}));
  EXPECT_THAT(rows(network_), ElementsAre("/Box/deep/two.txt", "/Box/one.txt"));
  EXPECT_FALSE(cloud_.dropbox.entry_at("/Inbox/Box"));
  EXPECT_THAT(rows(cloud_.dropbox_source), ElementsAre());
  // The list covers both runs, the partial one and the retry.
  EXPECT_THAT(changed_accounts(), ElementsAre("db-acct", "db-acct"));

  // Marked as a cloud folder but without an id. The refusal is a Result error and not a reply, so
  // the call bypasses run(), which would fail the test on it.
  FolderTransfer no_id{"/Inbox/X", cloud_.dropbox_source, share("/"),
                       true,       std::nullopt,          std::nullopt};
  const auto refused = copy_folder_to(no_id, events_, catalogue_.db(), stores_, lock_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Cloud folder ID required for cloud folder operations");
}

}  // namespace
}  // namespace kendrivel::operations
