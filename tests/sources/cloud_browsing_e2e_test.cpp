// The folder picker's levels and the web links of cloud items through the end-to-end bridge of
// the real executable, against the fake Graph and Dropbox services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "support/cloud_app.h"

namespace kendrivel {
namespace {

using testing::CloudApp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class CloudBrowsingEndToEnd : public testing::CloudAppTest {
 protected:
  // Keeps the order of the reply, so the ElementsAre checks below cover the order of the folders
  // and not just their presence.
  static std::vector<std::string> names(const Json& entries) {
    std::vector<std::string> out;
    for (const Json& entry : entries) out.push_back(entry["name"]);
    return out;
  }
};

TEST_F(CloudBrowsingEndToEnd, ListsEveryFolderOfALevelAcrossPages) {
  auto& graph = cloud_.graph();
  // The root holds three folders, so pages of two cannot carry them all and the listing has to
  // follow a continuation. The files mixed in between must be dropped from the result.
  graph.set_page_size(2);
  const std::string docs = graph.add_folder("/", "Docs");
  graph.add_file("/", "a.txt", "a");
  graph.add_folder("/", "Music");
  graph.add_file("/", "b.txt", "b");
  graph.add_folder("/", "Photos");
  graph.add_folder("/Docs", "Inner");
  auto& dropbox = cloud_.dropbox();
  dropbox.set_page_size(2);
  dropbox.add_file("/top.txt", "t");
  dropbox.add_folder("/Alpha");
  // Only the inner folder is added, yet /Beta is expected as a folder of the top level below.
  dropbox.add_folder("/Beta/Deep");
  dropbox.add_file("/z.txt", "z");
  cloud_.start(KENDRIVEL_EXECUTABLE);
  const int64_t od = cloud_.onedrive_source();
  const int64_t db = cloud_.dropbox_source();

  // The top level is asked for by leaving parentId out here and by passing null for Dropbox below;
  // both forms must work.
  Json level = cloud_.result_of("list_cloud_folders", {{"sourceId", od}});
  EXPECT_THAT(names(level), ElementsAre("Docs", "Music", "Photos")) << level.dump();
  // The id returned for a folder is what the next call passes as parentId to go one level down.
  EXPECT_EQ(level[0]["id"], docs);
  level = cloud_.result_of("list_cloud_folders", {{"sourceId", od}, {"parentId", docs}});
  EXPECT_THAT(names(level), ElementsAre("Inner"));

  level = cloud_.result_of("list_cloud_folders", {{"sourceId", db}, {"parentId", nullptr}});
  // Dropbox folders use their path as id. Comparing whole objects also shows that an entry has no
  // keys beyond id and name.
  EXPECT_EQ(level, Json::parse(R"([{"id":"/Alpha","name":"Alpha"},{"id":"/Beta","name":"Beta"}])"));
  level = cloud_.result_of("list_cloud_folders", {{"sourceId", db}, {"parentId", "/Beta"}});
  EXPECT_EQ(level, Json::parse(R"([{"id":"/Beta/Deep","name":"Deep"}])"));

  // An unknown parent is reported as an error, so the picker can tell it from a folder that is
  // merely empty.
  const Json missing =
      cloud_.app().invoke("list_cloud_folders", {{"sourceId", db}, {"parentId", "/Nope"}});
  EXPECT_THAT(missing["error"].get<std::string>(), HasSubstr("Failed to list folders: "));
  const Json none = cloud_.app().invoke("list_cloud_folders", {{"sourceId", 999}});
  EXPECT_EQ(none["error"], "Source not found");
}

TEST_F(CloudBrowsingEndToEnd, GivesWebLinksOfBothProviders) {
  auto& graph = cloud_.graph();
  graph.add_folder("/", "Docs");
  const std::string report = graph.add_file("/Docs", "x y.txt", "r");
  cloud_.start(KENDRIVEL_EXECUTABLE);
  const int64_t od = cloud_.onedrive_source();
  const int64_t db = cloud_.dropbox_source();
  const std::string expected = graph.item(report) ? "https://onedrive.live.com/?id=" + report : "";

  auto link = [&](int64_t source, const std::string& remote_id, const std::string& path) {
    return cloud_.app().invoke("get_cloud_file_link",
                               {{"sourceId", source}, {"remoteId", remote_id}, {"path", path}});
  };
  // A OneDrive remote id may be an item id or, as in the second call, a path with a space in it;
  // both lead to the same link.
  EXPECT_EQ(link(od, report, "/Docs/x y.txt")["result"], expected);
  EXPECT_EQ(link(od, "/Docs/x y.txt", "/Docs/x y.txt")["result"], expected);
  // Taken after the two OneDrive links, so the comparison further down covers just the Dropbox
  // calls.
  const size_t graph_requests = graph.requests().size();
  // With an empty remote id the link can only come from the path. The two calls differ in the
  // leading slash and must give the same address, in which the space stays as it is.
  EXPECT_EQ(link(db, "", "Docs/a b.txt")["result"], "https://www.dropbox.com/home/Docs/a b.txt");
  EXPECT_EQ(link(db, "", "/Docs/a b.txt")["result"], "https://www.dropbox.com/home/Docs/a b.txt");
  EXPECT_EQ(graph.requests().size(), graph_requests);
  EXPECT_TRUE(cloud_.dropbox().requests().empty()) << "Dropbox links cost no request";

  EXPECT_THAT(link(od, "F00DCAFE12345678!999", "/gone")["error"].get<std::string>(),
              HasSubstr("Failed to get link: API error (404)"));
  // Source 999 does not exist; the message also covers sources that are not in the cloud, unlike
  // the shorter one from list_cloud_folders.
  EXPECT_THAT(link(999, "x", "/x")["error"].get<std::string>(),
              HasSubstr("Source not found or not a cloud source: "));
}

TEST_F(CloudBrowsingEndToEnd, AWebLinkGraphRefusesReadsAsTheUserIsShownIt) {
  struct Case {
    unsigned status;
    std::string body;
    std::string error;  // the start of the reply's error
  };
  // 401 and 429 have wordings of their own, while other statuses appear as "API error (status)".
  // Status 0 marks an answer that arrived with 200 but could not be used: one body is not JSON,
  // the other is JSON without a webUrl.
  const std::vector<Case> cases = {
      {401, R"({"error":{"code":"InvalidAuthenticationToken","message":"Expired"}})",
       "Session expired. Please re-authenticate."},
      {429, R"({"error":{"code":"activityLimitReached","message":"Slow down"}})",
       "Rate limited. Please try again later."},
      {500, R"({"error":{"code":"generalException","message":"Broken"}})",
       "Failed to get link: API error (500): "},
      {200, "not json", "Failed to get link: API error (0): Failed to parse response: "},
      {200, R"({"id":"1"})", "Failed to get link: API error (0): No webUrl in response"},
  };
  // Null until the loop sets the first case, which leaves requests made during start-up to the
  // fake. It is atomic so that the interceptor may read it on another thread than the one
  // switching cases.
  std::atomic<const Case*> current = nullptr;
  cloud_.graph().intercept([&](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
    // Read once, so that status and body come from the same case.
    const Case* answer = current;
    // Only requests that ask for webUrl get the prepared answer; returning nullopt lets the fake
    // serve the rest as usual.
    if (answer == nullptr || request.target.find("webUrl") == std::string::npos) {
      return std::nullopt;
    }
    return testing::Reply{.status = answer->status,
                          .headers = {{"Content-Type", "application/json"}, {"Retry-After", "1"}},
                          .body = answer->body};
  });
  cloud_.start(KENDRIVEL_EXECUTABLE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    current = &c;
    // The item id need not exist on the fake drive, since the interceptor answers in its place.
    const Json reply = cloud_.app().invoke(
        "get_cloud_file_link",
        {{"sourceId", cloud_.onedrive_source()}, {"remoteId", "ABC!1"}, {"path", "/a.txt"}});
    // A reply without an error reads as an empty string and fails the check. Only the start is
    // compared, because the message may go on with the service's own details.
    EXPECT_THAT(reply.value("error", ""), ::testing::StartsWith(c.error));
  }
}

}  // namespace
}  // namespace kendrivel
