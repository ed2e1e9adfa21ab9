// The source commands on cloud and network sources through the end-to-end bridge of the real
// executable, against the fake Graph and Dropbox services and Apache: new ignore patterns
// rebuild a source's rows without what they match and with the tags they had, a refresh follows the stored cursor and a
// full re-sync lists everything again, and removing a source gives up what it holds outside the
// catalogue (a Dropbox grant, the keyring's entries).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "credentials/credential_store.h"
#include "support/cloud_app.h"
#include "support/webdav_servers.h"

namespace kendrivel {
namespace {

using namespace std::chrono_literals;
using testing::CloudApp;
using Paths = std::vector<std::string>;

class RemoteSourceCommands : public testing::CloudAppTest {
 protected:
  size_t count(std::string_view name, int64_t id) const {
    const auto payloads = cloud_.events().sink().payloads_of(name);
    return std::count_if(payloads.begin(), payloads.end(), [&](const Json& payload) {
      return payload.value("sourceId", int64_t{0}) == id;
    });
  }

  // Runs the command and waits for the synchronisation it starts to complete; answers the
  // completion's payload.
  Json run_sync(const std::string& command, const Json& arguments, int64_t id) {
    const size_t before = count("cloud-sync-completed", id);
    const Json reply = cloud_.app().invoke(command, arguments);
    EXPECT_FALSE(reply.contains("error")) << command << ": " << reply.dump();
    EXPECT_TRUE(cloud_.events().wait_until(
        [&](const std::vector<RecordedEvent>&) {
          return count("cloud-sync-completed", id) > before || count("cloud-sync-error", id) > 0;
        },
        60s))
        << cloud_.events().dump();
    EXPECT_EQ(count("cloud-sync-error", id), 0u) << cloud_.events().dump();
    const auto payloads = cloud_.events().sink().payloads_of("cloud-sync-completed");
    for (auto it = payloads.rbegin(); it != payloads.rend(); ++it) {
      if (it->value("sourceId", int64_t{0}) == id) return *it;
    }
    return nullptr;
  }

  // The id of the source's file at the path, 0 when it has none.
  int64_t file_id(int64_t source_id, std::string_view path) {
    for (const Json& row : cloud_.result_of(
             "get_files", {{"sourceId", source_id}, {"limit", 1000}, {"offset", 0}})) {
      if (row["path"] == path) return row["id"];
    }
    return 0;
  }

  // The names of the tags on the source's file at the path.
  std::vector<std::string> tags_at(int64_t source_id, std::string_view path) {
    const Json by_file =
        cloud_.result_of("get_file_tags", {{"fileIds", Json::array({file_id(source_id, path)})}});
    std::vector<std::string> names;
    for (const auto& [file, tags] : by_file.items()) {
      for (const Json& tag : tags) names.push_back(tag["name"]);
    }
    return names;
  }

  // The number of Dropbox requests to the route so far.
  size_t dropbox_calls(std::string_view route) {
    const auto requests = cloud_.dropbox().requests();
    return std::count_if(requests.begin(), requests.end(),
                         [&](const testing::ServedRequest& request) { return request.target == route; });
  }
};

TEST_F(RemoteSourceCommands, NewIgnorePatternsRebuildACloudOrNetworkSourceWithoutWhatTheyMatch) {
  testing::ApacheWebDav dav;
  testing::write_file(dav.data() / "Docs" / "keep.txt", "k");
  testing::write_file(dav.data() / "Docs" / "skip.tmp", "s");
  dav.share_data();
  cloud_.dropbox().add_file("/Docs/keep.txt", "k");
  cloud_.dropbox().add_file("/Docs/skip.tmp", "s");
  cloud_.graph().add_folder("/", "Docs");
  cloud_.graph().add_file("/Docs", "keep.txt", "k");
  cloud_.graph().add_file("/Docs", "skip.tmp", "s");
  const std::vector<int64_t> sources = {cloud_.dropbox_source(), cloud_.onedrive_source(),
                                        cloud_.add_webdav_source("NAS", dav)};
  cloud_.start(KENDRIVEL_EXECUTABLE);
  const int64_t tag = cloud_.result_of("create_tag", {{"name", "kept"}})["id"];
  for (int64_t id : sources) {
    SCOPED_TRACE(id);
    run_sync("sync_source", {{"id", id}}, id);
    EXPECT_EQ(cloud_.listed_paths(id), (Paths{"/Docs/keep.txt", "/Docs/skip.tmp"}));
    cloud_.result_of("apply_tags", {{"fileIds", Json::array({file_id(id, "/Docs/keep.txt")})},
                                    {"tagIds", Json::array({tag})}});
    run_sync("update_source_ignore_patterns", {{"id", id}, {"patterns", {"*.tmp"}}}, id);
    EXPECT_EQ(cloud_.listed_paths(id), (Paths{"/Docs/keep.txt"}));
    // The rebuilt rows carry the tags of the paths they had before.
    EXPECT_EQ(tags_at(id, "/Docs/keep.txt"), (std::vector<std::string>{"kept"}));
    // The patterns hold for the runs after it too.
    run_sync("sync_source", {{"id", id}}, id);
    EXPECT_EQ(cloud_.listed_paths(id), (Paths{"/Docs/keep.txt"}));
  }
}

TEST_F(RemoteSourceCommands, ACloudRefreshFollowsTheCursorAndAFullResyncListsEverythingAgain) {
  cloud_.dropbox().add_file("/a.txt", "a");
  const int64_t id = cloud_.dropbox_source();
  cloud_.start(KENDRIVEL_EXECUTABLE);
  run_sync("sync_source", {{"id", id}}, id);
  const size_t listings = dropbox_calls("/2/files/list_folder");

  cloud_.dropbox().add_file("/b.txt", "b");
  const Json refreshed = run_sync("refresh_source", {{"id", id}}, id);
  EXPECT_EQ(refreshed["filesAdded"], 1);
  EXPECT_EQ(dropbox_calls("/2/files/list_folder"), listings) << "the refresh continues";
  EXPECT_EQ(cloud_.listed_paths(id), (Paths{"/a.txt", "/b.txt"}));

  cloud_.dropbox().remove("/a.txt");
  const Json full = run_sync("force_full_resync", {{"id", id}}, id);
  EXPECT_EQ(dropbox_calls("/2/files/list_folder"), listings + 1) << "the full re-sync starts over";
  EXPECT_EQ(full["filesAdded"], 0);
  EXPECT_EQ(full["filesUpdated"], 0);
  EXPECT_EQ(full["filesDeleted"], 1);
  EXPECT_EQ(cloud_.listed_paths(id), (Paths{"/b.txt"}));
}

TEST_F(RemoteSourceCommands, RemovingASourceGivesUpItsGrantAndItsKeyringEntries) {
  testing::ApacheWebDav dav;
  dav.share_data();
  const int64_t dropbox = cloud_.dropbox_source();
  const int64_t nas = cloud_.add_webdav_source("NAS", dav);
  const std::string nas_key = cloud_.network_credential_key(nas);
  ASSERT_TRUE(credentials::read_secrets(nas_key));
  cloud_.start(KENDRIVEL_EXECUTABLE);

  for (int64_t id : {dropbox, nas}) {
    EXPECT_TRUE(cloud_.result_of("remove_source", {{"id", id}}).is_null());
    EXPECT_TRUE(cloud_.events().sink().wait_for(
        "source-removal-result",
        [&](const Json& payload) { return payload.value("sourceId", int64_t{0}) == id; }, 60s))
        << cloud_.events().dump();
  }
  // The grant ends at Dropbox with the stored token.
  ASSERT_EQ(dropbox_calls("/2/auth/token/revoke"), 1u);
  for (const testing::ServedRequest& request : cloud_.dropbox().requests()) {
    if (request.target != "/2/auth/token/revoke") continue;
    EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(CloudApp::kToken));
  }
  auto tokens = credentials::retrieve_tokens(CloudApp::kDropboxAccount);
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().code(), ErrorCode::kNotFound);
  auto secrets = credentials::read_secrets(nas_key);
  ASSERT_FALSE(secrets);
  EXPECT_EQ(secrets.error().code(), ErrorCode::kNotFound);
}

}  // namespace
}  // namespace kendrivel
