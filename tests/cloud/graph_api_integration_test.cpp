// The Graph client against the fake Graph service: each call's request as sent, paging, the
// error mapping and names that need encoding.
#include "cloud/graph_api.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "net/curl_http_client.h"
#include "support/fake_graph.h"
#include "support/temp_dir.h"

namespace kendrivel::cloud {
namespace {

using testing::FakeGraph;
using testing::HttpServer;
using testing::Reply;
using testing::ScopedEnv;
using testing::ServedRequest;
using testing::TempDir;

// A distinctive text, so that a search of an error message can show whether the token got into it.
constexpr const char* kGraphToken = "graph-token-Secret123";
// Holds non-ASCII letters, a space and the signs #, ? and %, which would cut short or alter a URL
// path if sent as they are.
constexpr const char* kOddName = "ünï #?%.txt";

using testing::read_file;

// Gives each test its own fake service, a real curl client and Graph clients built on demand.
// Tests seed graph_ directly, which records no request, so requests() holds just what the client
// under test sent.
class GraphClientTest : public ::testing::Test {
 protected:
  GraphClientTest() { graph_.accept_token(kGraphToken); }

  GraphClient client(const std::string& base, const std::string& token = kGraphToken) {
    return new_graph_client(http_, base, token);
  }
  GraphClient client() { return client(graph_.base_url()); }

  // The requests after the ones the test made to set up.
  std::vector<ServedRequest> requests() const { return graph_.requests(); }

  std::shared_ptr<net::HttpClient> http_ = std::make_shared<net::CurlHttpClient>();
  FakeGraph graph_;
  TempDir runtime_;
  // Declared after runtime_ because it reads that path while being built; members are destroyed in
  // reverse order, so the variable is let go before the directory is.
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
};

// A reference that starts with "/" is a path: leading slashes fold into one and each segment is
// encoded apart, so the slashes between them stay. A reference without that slash is taken as an
// id and forms one segment, so "a/../b" becomes "a%2F..%2Fb" and cannot climb out of /items/. No
// request is sent, so the host need not exist.
TEST_F(GraphClientTest, ItemUrlsEncodeEachPathSegmentAndIdsAsOneSegment) {
  const std::string base = "https://graph.example/v1.0";
  GraphClient offline = client(base);
  const struct {
    std::string reference;
    std::string url;
  } cases[] = {
      {"//Documents/Report 1.docx", base + "/me/drive/root:/Documents/Report%201.docx"},
      {"/a b/#/%/?/+/ü", base + "/me/drive/root:/a%20b/%23/%25/%3F/+/%C3%BC"},
      {"/é", base + "/me/drive/root:/%C3%A9"},
      {"/a#b?c%d~e", base + "/me/drive/root:/a%23b%3Fc%25d~e"},
      {"F00D!103", base + "/me/drive/items/F00D!103"},
      {"a/../b?x#y", base + "/me/drive/items/a%2F..%2Fb%3Fx%23y"},
  };
  for (const auto& c : cases) EXPECT_EQ(item_url(offline, c.reference), c.url) << c.reference;
}

TEST_F(GraphClientTest, GetMeSendsTheBearerTokenAndReadsTheAccount) {
  graph_.set_user("user-1", "Megan Bowen", "megan@example.com");
  auto me = get_me(client());
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(me->id, "user-1");
  EXPECT_EQ(me->display_name, "Megan Bowen");
  EXPECT_EQ(me->user_principal_name, "megan@example.com");
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/v1.0/me");
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kGraphToken);
}

TEST_F(GraphClientTest, NamesThatNeedEncodingRoundTrip) {
  graph_.add_folder("/", "Docs");
  const std::string id = graph_.add_file("/Docs", kOddName, "hello");
  auto item = get_item_by_path(client(), std::string("/Docs/") + kOddName);
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->id, id);
  EXPECT_EQ(item->name, kOddName);
  EXPECT_EQ(item->size, 5u);
  ASSERT_TRUE(item->parent_reference);
  EXPECT_EQ(item->parent_reference->path, "/drive/root:/Docs");
  // The address is checked as sent, since the fake decodes it again before the lookup: "ü" goes as
  // its UTF-8 bytes %C3%BC and "%" itself as %25.
  EXPECT_EQ(requests().back().target, "/v1.0/me/drive/root:/Docs/%C3%BCn%C3%AF%20%23%3F%25.txt");

  auto children = list_children(client(), "/Docs");
  ASSERT_TRUE(children) << children.error().message();
  ASSERT_EQ(children->size(), 1u);
  EXPECT_EQ((*children)[0].name, kOddName);
  // A second colon ends the path before /children, so that the word is not read as one more
  // segment of the path.
  EXPECT_EQ(requests().back().target,
            "/v1.0/me/drive/root:/Docs:/children?$select=id,name,size,folder,file,parentReference,lastModifiedDateTime");

  // The new name travels in the JSON body, not in the address, so it must arrive without
  // percent-encoding.
  const std::string renamed = "ä ?#%&=.md";
  ASSERT_TRUE(update_item(client(), id, renamed, std::nullopt));
  EXPECT_EQ(graph_.item(id)->name, renamed);
}

// Every segment of a path holds a name that needs care; the service splits the path at "/"
// and decodes each segment, so each name must arrive whole.
TEST_F(GraphClientTest, SpecialNamesInEverySegmentReachTheirItems) {
  // Empty stands for the root on the first round, where add_folder is given "/"; after six rounds
  // the path is "/a b/#/%/?/+/ü €".
  std::string path;
  for (const char* name : {"a b", "#", "%", "?", "+", "ü €"}) {
    graph_.add_folder(path.empty() ? "/" : path, name);
    path += std::string("/") + name;
  }
  const std::string id = graph_.add_file(path, "f #?%+ ü.txt", "deep");
  auto item = get_item_by_path(client(), path + "/f #?%+ ü.txt");
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->id, id);
  auto children = list_children(client(), path);
  ASSERT_TRUE(children) << children.error().message();
  ASSERT_EQ(children->size(), 1u);
  EXPECT_EQ((*children)[0].id, id);
}

TEST_F(GraphClientTest, ListingsGatherEveryPageWithOnlyTheSelectedFields) {
  graph_.set_page_size(2);
  graph_.add_folder("/", "A");
  graph_.add_file("/", "b.txt", "12345");
  graph_.add_file("/", "c.txt", "");
  for (std::string root : {"", "/", "root"}) {
    auto items = list_children(client(), root);
    ASSERT_TRUE(items) << items.error().message();
    ASSERT_EQ(items->size(), 3u) << root;
    EXPECT_EQ((*items)[0].name, "A");
    EXPECT_TRUE((*items)[0].folder);
    EXPECT_EQ((*items)[1].size, 5u);
    EXPECT_TRUE((*items)[2].file);
    EXPECT_TRUE((*items)[2].last_modified_date_time) << "selected: a copy keeps the time";
    ASSERT_TRUE((*items)[2].parent_reference);
    EXPECT_EQ((*items)[2].parent_reference->path, "/drive/root:");
  }
  auto sent = requests();
  // Three items at two a page take two requests per listing, and three listings make six. The
  // second address keeps $select, so the later page carries the same fields.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0].target, "/v1.0/me/drive/root/children?$select=id,name,size,folder,file,parentReference,lastModifiedDateTime");
  EXPECT_EQ(sent[1].target,
            "/v1.0/me/drive/root/children?$select=id,name,size,folder,file,parentReference,lastModifiedDateTime&$skiptoken=2");

  auto by_id = list_children(client(), graph_.root_id());
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->size(), 3u);
  EXPECT_EQ(requests()[6].target, "/v1.0/me/drive/items/" + graph_.root_id() +
                                      "/children?$select=id,name,size,folder,file,parentReference,lastModifiedDateTime");

  // The word root is matched with its case. "Root" is sent as an id, which the fake does not know.
  auto capitalised = list_children(client(), "Root");
  ASSERT_FALSE(capitalised);
  EXPECT_EQ(capitalised.error().http_status(), 404);
  EXPECT_EQ(requests().back().target,
            "/v1.0/me/drive/items/Root/children?$select=id,name,size,folder,file,parentReference,lastModifiedDateTime");
}

// A listing drops elements it cannot read as items and goes on, but a next link to another origin
// fails the whole call, as following it would carry the bearer token there.
TEST_F(GraphClientTest, ListingSkipsElementsThatAreNotItemsAndStaysAtItsOrigin) {
  HttpServer elsewhere;
  HttpServer pages;
  // Of these five, the second has no id, the third a number for its id and the fourth a repeated
  // name, so 1 and 4 remain.
  pages.route("GET", "/v1.0/me/drive/root/children", [&](const ServedRequest&) {
    return Reply{.body = R"({"value":[{"id":"1","name":"a"},{"name":"no id"},{"id":2},)"
                         R"({"id":"3","name":"b","name":"twice"},{"id":"4"}],)"
                         R"("@odata.nextLink":")" +
                         pages.url("/v1.0/page2") + R"("})"};
  });
  // A page without "value" counts as empty, and its next link is still followed.
  pages.route("GET", "/v1.0/page2", [&](const ServedRequest&) {
    return Reply{.body = R"({"@odata.nextLink":")" + pages.url("/v1.0/page3") + R"("})"};
  });
  pages.route("GET", "/v1.0/page3", [&](const ServedRequest&) {
    return Reply{.body = R"({"value":[{"id":"5"}],"@odata.nextLink":")" +
                         elsewhere.url("/v1.0/page4") + R"("})"};
  });
  // The items of the earlier pages are not handed out: the caller gets an error with status 0,
  // which here marks a refusal made by the client itself.
  auto items = list_children(client(pages.url("/v1.0")), "");
  ASSERT_FALSE(items);
  EXPECT_TRUE(items.error().message().starts_with("API error (0): ")) << items.error().message();
  EXPECT_TRUE(elsewhere.requests().empty()) << "the token went to another origin";

  pages.route("GET", "/v1.0/page3",
              [&](const ServedRequest&) { return Reply{.body = R"({"value":[{"id":"5"}]})"}; });
  items = list_children(client(pages.url("/v1.0")), "");
  ASSERT_TRUE(items) << items.error().message();
  std::vector<std::string> ids;
  for (const auto& item : *items) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "4", "5"}));
}

// The steps build on each other: the file is renamed to b.txt, then found by that path, renamed
// and moved into Target, and there meets a name already taken.
TEST_F(GraphClientTest, UpdateSendsNameBeforeParentAndMovesTheItem) {
  const std::string folder = graph_.add_folder("/", "Target");
  const std::string file = graph_.add_file("/", "a.txt", "x");
  ASSERT_TRUE(update_item(client(), file, "b.txt", std::nullopt));
  EXPECT_EQ(requests().back().body, R"({"name":"b.txt"})");
  EXPECT_EQ(requests().back().method, "PATCH");
  EXPECT_EQ(requests().back().target, "/v1.0/me/drive/items/" + file);
  EXPECT_EQ(requests().back().header("Content-Type"), "application/json");

  ASSERT_TRUE(update_item(client(), "/b.txt", "c.txt", folder));
  EXPECT_EQ(requests().back().body,
            R"({"name":"c.txt","parentReference":{"id":")" + folder + R"("}})");
  EXPECT_EQ(requests().back().target, "/v1.0/me/drive/root:/b.txt");
  EXPECT_TRUE(graph_.item_at("/Target/c.txt"));

  // With neither change given, a PATCH with an empty object is still sent and counts as a success.
  ASSERT_TRUE(update_item(client(), file, std::nullopt, std::nullopt));
  EXPECT_EQ(requests().back().body, "{}");

  graph_.add_file("/Target", "taken.txt", "");
  auto clash = update_item(client(), file, "taken.txt", std::nullopt);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().http_status(), 409);
  EXPECT_NE(clash.error().message().find("\"nameAlreadyExists\""), std::string::npos);
}

TEST_F(GraphClientTest, DeleteAcceptsOnly200And204) {
  const std::string file = graph_.add_file("/", "a.txt", "x");
  ASSERT_TRUE(delete_item(client(), file));
  EXPECT_EQ(requests().back().method, "DELETE");
  EXPECT_EQ(requests().back().target, "/v1.0/me/drive/items/" + file);
  EXPECT_FALSE(graph_.item(file));
  auto again = delete_item(client(), file);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().http_status(), 404);

  // A 202 says that the service has taken the request, not that the item is gone, so it is an
  // error; the message holds the status and the raw body.
  HttpServer accepted;
  accepted.route("DELETE", "/v1.0/me/drive/items/x",
                 [](const ServedRequest&) { return Reply{.status = 202, .body = "later"}; });
  auto queued = delete_item(client(accepted.url("/v1.0")), "x");
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().message(), "API error (202): later");
}

// The service answers /content with a redirect, and the bytes come from the address it names. Each
// download gets a file of its own whose name ends in the given one, with a part before it that
// tells two downloads apart.
TEST_F(GraphClientTest, DownloadsFollowTheRedirectIntoOneTemporaryFilePerName) {
  const std::string first = graph_.add_file("/", "a.txt", "first content");
  const std::string second = graph_.add_file("/", "b.txt", "");
  auto path = download_item_to_temp(client(), first, kOddName);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(path->filename().string().rfind("kendrivel_cloud_", 0), 0u);
  EXPECT_TRUE(path->filename().string().ends_with(std::string("_") + kOddName));
  EXPECT_EQ(read_file(*path), "first content");
  auto sent = requests();
  EXPECT_EQ(sent.back().target, "/v1.0/me/drive/items/" + first + "/content");
  // The pre-authenticated address is on another origin, which refuses a token.
  auto fetched = graph_.content_requests();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].target.substr(0, 10), "/download/");
  EXPECT_FALSE(fetched[0].header("Authorization"));

  auto replaced = download_item_to_temp(client(), second, kOddName);
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, *path) << "two downloads of one name share a file";
  EXPECT_EQ(read_file(*replaced), "");
  EXPECT_EQ(read_file(*path), "first content");

  // Slashes in the name would make it a path through other directories. The write fails and is
  // reported with status 0, as it is a local failure and not an answer of the service.
  auto escape = download_item_to_temp(client(), first, "../../escape");
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error().http_status(), 0);
  EXPECT_TRUE(escape.error().message().starts_with("API error (0): Failed to write temp file: "));
}

TEST_F(GraphClientTest, FailuresBecomeTheirKindsWithoutTheToken) {
  graph_.accept_token("old-token");
  graph_.expire_token("old-token");
  EXPECT_EQ(get_me(client(graph_.base_url(), "old-token")).error(), cloud_failure::auth_required());

  // A fault covers the next request alone, so each is queued right before its call. The client
  // hands throttling to the caller with the wait the service asked for, if it gave one; a retry of
  // its own would have met a normal answer.
  graph_.faults().fail_next({testing::FakeGraph::throttling("3")});
  EXPECT_EQ(get_me(client()).error(), cloud_failure::rate_limited(3));
  graph_.faults().fail_next({testing::FakeGraph::throttling(std::nullopt)});
  EXPECT_EQ(get_me(client()).error(), cloud_failure::rate_limited(std::nullopt));

  auto missing = get_item_by_path(client(), "/nowhere.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().http_status(), 404);
  EXPECT_NE(missing.error().message().find("itemNotFound"), std::string::npos);

  std::string closed_base;
  {
    // The server is gone at the end of the block, which leaves an address where the client cannot
    // connect.
    HttpServer closed;
    closed_base = closed.url("/v1.0");
  }
  auto offline = list_children(client(closed_base), "/a.txt");
  ASSERT_FALSE(offline);
  EXPECT_TRUE(offline.error().message().starts_with("Network error: "));
  EXPECT_TRUE(offline.error().is_transient());
  EXPECT_NE(offline.error().message().find("/me/drive/root:/a.txt:/children?<redacted>"),
            std::string::npos)
      << offline.error().message();
  EXPECT_EQ(offline.error().message().find(kGraphToken), std::string::npos);
}

// Each answer has a success status with a body that is not the record asked for: a repeated id,
// HTML, and JSON cut short. The status of the error is then 0, as the HTTP status says nothing of
// the failure.
TEST_F(GraphClientTest, SuccessBodiesThatAreNotTheirRecordsAreStatusZero) {
  HttpServer odd;
  odd.route("GET", "/v1.0/me", [](const ServedRequest&) {
    return Reply{.body = R"({"id":"1","id":"2","displayName":"x"})"};
  });
  odd.route("GET", "/v1.0/me/drive/root:/a",
            [](const ServedRequest&) { return Reply{.body = "<html>"}; });
  odd.route("GET", "/v1.0/me/drive/root/children",
            [](const ServedRequest&) { return Reply{.body = "[1,"}; });
  const GraphClient broken = client(odd.url("/v1.0"));
  EXPECT_EQ(get_me(broken).error().message(),
            "API error (0): Failed to parse response: error decoding response body");
  // get_item_by_path takes "a" as a path without its slash, where item_url would read the same
  // text as an id.
  EXPECT_EQ(get_item_by_path(broken, "a").error().message(),
            "API error (0): Failed to parse item: error decoding response body");
  auto page = list_children(broken, "");
  ASSERT_FALSE(page);
  EXPECT_TRUE(page.error().message().starts_with("API error (0): Failed to parse response: "));
}

TEST(GraphUploadSession, BodyNamesTheConflictBehaviour) {
  // The flag true makes an existing name fail the upload, false lets it be replaced.
  EXPECT_EQ(upload_session_body(true).dump(),
            R"({"item":{"@microsoft.graph.conflictBehavior":"fail"}})");
  EXPECT_EQ(upload_session_body(false).dump(),
            R"({"item":{"@microsoft.graph.conflictBehavior":"replace"}})");
}

TEST_F(GraphClientTest, CopiesArePolledAtTheirMonitorWithTheTokenOnlyOnTheGraphOrigin) {
  const std::string file = graph_.add_file("/", "a.txt", "copy me");
  const std::string docs = graph_.add_folder("/", "Docs");
  int pauses = 0;
  // Counts the pauses in place of sleeping, so that the limit of 30 seconds is reached at once.
  auto no_wait = [&](std::chrono::milliseconds) { ++pauses; };
  auto copied = copy_drive_item(client(), file, docs, std::string("b.txt"), no_wait);
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(copied->name, "b.txt");
  EXPECT_EQ(graph_.item_at("/Docs/b.txt")->content, "copy me");
  EXPECT_EQ(pauses, 2);
  // The clash comes as 500 with the service's text, where update_item reports 409 for a taken
  // name.
  auto again = copy_drive_item(client(), file, docs, std::string("b.txt"), no_wait);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), cloud_failure::api(500, "The specified item name already exists."));
  // A folder is copied with everything below it.
  graph_.add_file("/Docs", "inner.txt", "inner");
  auto folder = copy_drive_item(client(), docs, graph_.root_id(), std::string("Docs 2"), no_wait);
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(graph_.item_at("/Docs 2/inner.txt")->content, "inner");
  EXPECT_EQ(graph_.item_at("/Docs 2/b.txt")->content, "copy me");
  const auto polled = graph_.content_requests();
  ASSERT_FALSE(polled.empty());
  for (const auto& request : polled) EXPECT_FALSE(request.header("Authorization"));

  // A monitor elsewhere never sees the token; a redirect back to Graph's origin does.
  HttpServer accepting;
  const std::string graph_origin = accepting.url("/v1.0");
  HttpServer monitor;
  std::vector<std::string> answers;
  // Each poll takes the next answer from the queue. Once it is empty the monitor keeps answering
  // "{}", which has no status and so reads as a job still running. "see-other" is a mark of the
  // table below, not a body, and turns into a 303 to the finished item on Graph's origin.
  monitor.route("GET", "/job", [&](const ServedRequest&) {
    const std::string next = answers.empty() ? "{}" : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    if (next == "see-other") {
      return Reply{.status = 303, .headers = {{"Location", graph_origin + "/me/drive/items/new"}}};
    }
    return Reply{.status = 202, .body = next};
  });
  accepting.route("POST", "/v1.0/me/drive/items/src/copy", [&](const ServedRequest&) {
    return Reply{.status = 202, .headers = {{"Location", monitor.url("/job")}}};
  });
  accepting.route("GET", "/v1.0/me/drive/items/new", [](const ServedRequest&) {
    return Reply{.body = R"({"id":"new","name":"a.txt"})"};
  });
  auto elsewhere = [&] {
    return copy_drive_item(client(accepting.url("/v1.0")), "src", docs, std::nullopt, no_wait);
  };
  // In the first case the client polls twice: it goes on after inProgress, then follows the 303
  // and returns the item "new". The last case has no answers at all, so the polls run to the
  // limit.
  const struct {
    std::vector<std::string> answers;
    std::optional<Error> error;
  } cases[] = {
      {{R"({"status":"inProgress"})", "see-other"}, std::nullopt},
      {{R"({"status":"failed"})"}, cloud_failure::api(500, "Copy operation failed on server")},
      {{"not json"}, cloud_failure::network("the copy monitor's answer is not JSON")},
      {{}, cloud_failure::api(408, "Copy operation timed out after 30 seconds")},
  };
  for (const auto& c : cases) {
    answers = c.answers;
    pauses = 0;
    auto result = elsewhere();
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(result->id, "new");
    }
  }
  // The count is reset for each case, so this is the last one's: 30 pauses, then the timeout.
  EXPECT_EQ(pauses, 30);
  for (const auto& request : monitor.requests()) EXPECT_FALSE(request.header("Authorization"));
  const auto sent = accepting.requests();
  auto item = std::find_if(sent.begin(), sent.end(), [](const ServedRequest& request) {
    return request.target == "/v1.0/me/drive/items/new";
  });
  ASSERT_NE(item, sent.end());
  EXPECT_EQ(item->header("Authorization"), std::string("Bearer ") + kGraphToken);
}

}  // namespace
}  // namespace kendrivel::cloud
