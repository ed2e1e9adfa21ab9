// The walk's paging, cursor and pruning, and the requests of the connector, against a scripted
// server whose answers and ETags the test decides; the real servers are in webdav_peer_test.
#include <gtest/gtest.h>

#include <map>

#include "net/curl_http_client.h"
#include "network/retry.h"
#include "network/webdav_connector.h"
#include "network/webdav_walk.h"
#include "persistence/webdav_journal.h"
#include "support/catalogue.h"
#include "support/http_server.h"

namespace kendrivel::network {
namespace {

using Kind = NetworkErrorKind;
using testing::HttpServer;
using testing::Reply;
using testing::ServedRequest;

// Drives a WebDavConnector over HTTP against a server whose routes are lambdas in the same
// process. Tests lay out folders with folder(), hand the connector what settings() builds, and
// judge by its answers and often by the requests the server recorded. Replacing a folder's route
// between two calls plays a change on the server. GoogleTest builds a new fixture for each test,
// so server, catalogue and journal start fresh, while inside one test the request log and the
// journal carry over from step to step.
class TestKey final : public IdentityKeySource {
 public:
  Result<std::string> identity_key() const override { return std::string("key"); }
};

// The defaults let a test write {"top.txt"} for a file without an ETag; an empty etag leaves the
// property out of the reply altogether.
struct Child {
  std::string name;
  bool folder = false;
  std::string etag = "";
};

// Values go into the XML unescaped, so names and ETags must hold no markup. Each file has length
// 1, which the retry test reads back as its size; a folder has no length.
std::string response_xml(const std::string& href, bool folder, const std::string& etag) {
  return fmt::format(
      "<D:response><D:href>{}</D:href><D:propstat><D:prop>{}{}{}</D:prop>"
      "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
      href, folder ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>",
      folder ? "" : "<D:getcontentlength>1</D:getcontentlength>",
      etag.empty() ? "" : "<D:getetag>" + etag + "</D:getetag>");
}

class ScriptedDav : public ::testing::Test {
 protected:
  // The folder (a path below /dav/, "" for the root) answers with its children.
  void folder(const std::string& path, const std::string& own_etag, std::vector<Child> children) {
    // The root's "" gives "/dav/" and "/a" gives "/dav/a/".
    const std::string href = "/dav" + path + "/";
    // Captured by copy, because the handler runs long after folder() has returned. Tests call
    // folder() again for the same path to change the server, so they need the later route to win.
    server_.route("PROPFIND", href, [=](const ServedRequest&) {
      std::string body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" +
                         response_xml(href, true, own_etag);
      for (const Child& child : children) {
        body += response_xml(href + child.name + (child.folder ? "/" : ""), child.folder,
                             child.etag);
      }
      return Reply{.status = 207, .body = body + "</D:multistatus>"};
    });
  }

  // Only the journal test passes a source id. The scripted server is refused unless allow_insecure
  // is true, as the connection test shows.
  ConnectorSettings settings(std::optional<int64_t> source = {}) const {
    return {.source_id = source,
            .config = {{"server_url", server_.url("/dav/")}, {"username", "u"},
                       {"allow_insecure", true}},
            .secrets = {{"password", "p"}}};
  }

  // Counts from the start of the test, so a check on one sync has to subtract the count taken
  // before it.
  size_t propfinds() const {
    size_t count = 0;
    for (const ServedRequest& request : server_.requests()) count += request.method == "PROPFIND";
    return count;
  }

  HttpServer server_;
  testing::TestCatalogue catalogue_;
  std::shared_ptr<net::HttpClient> client_ = std::make_shared<net::CurlHttpClient>();
  // Built from client_ and catalogue_, so it must stay declared after them: members are
  // initialised in the order of declaration.
  WebDavConnector connector_{{client_, client_}, catalogue_.db(), std::make_shared<TestKey>()};
};

TEST_F(ScriptedDav, PagesCloseAfterTheRoundThatReachesFiveHundred) {
  std::vector<Child> top;
  for (int i = 0; i < 12; ++i) {
    std::vector<Child> files;
    for (int f = 0; f < 100; ++f) files.push_back({fmt::format("f{}.txt", f)});
    // An upload's temporary name, which the walk must leave out. Were it counted, the first page
    // would hold 12 + 8 * 101 = 820 entries instead of 812.
    files.push_back({"upload.kendrivel-tmp"});
    folder(fmt::format("/d{:02}", i), "", files);
    top.push_back({fmt::format("d{:02}", i), true});
  }
  folder("", "", top);

  auto first = connector_.enumerate(settings(), std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  // The root's 12 folders and the 100 files of each of eight folders: the page is not cut at 500
  // but keeps all that its last round brought.
  EXPECT_EQ(first->entries.size(), 812u);
  ASSERT_TRUE(first->has_more && first->cursor);
  auto second = connector_.enumerate(settings(), *first->cursor);
  ASSERT_TRUE(second);
  // The files of the four folders the first page left unread.
  EXPECT_EQ(second->entries.size(), 400u);
  EXPECT_FALSE(second->has_more);
  EXPECT_EQ(second->cursor, std::nullopt);
  for (const auto& entry : second->entries) EXPECT_FALSE(entry.path.ends_with(".kendrivel-tmp"));
  // A cursor handed back again continues the same walk.
  EXPECT_EQ(connector_.enumerate(settings(), *first->cursor)->entries.size(), 400u);
}

TEST_F(ScriptedDav, UnreadableCursors) {
  struct Case {
    std::string cursor;
    std::string text;
  };
  const Case cases[] = {
      {"{}", "Invalid WebDAV walk cursor: missing field `version`"},
      {R"({"version":2,"frontier":[],"retained":[],"pruned":false})",
       "Unsupported WebDAV walk cursor version 2 (expected 1)"},
  };
  for (const Case& c : cases) {
    auto page = connector_.enumerate(settings(), c.cursor);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message(), c.text);
  }
  // The cursor is refused before any folder is asked for.
  EXPECT_EQ(propfinds(), 0u);
}

// A walk with a journal: the probe, the full walk and the commit, then the decisions of later
// walks by what the journal holds.
TEST_F(ScriptedDav, PrunesOnlyWhereFolderEtagsAreKnownToFollowChangesBelow) {
  folder("", "\"r1\"", {{"a", true, "\"a1\""}, {"b", true, "\"b1\""}, {"top.txt"}});
  folder("/a", "\"a1\"", {{"x.txt"}});
  folder("/b", "\"b1\"", {{"y.txt"}});
  const int64_t source = catalogue_.add_remote_source("network", "dav", "scripted");
  const ConnectorSettings s = settings(source);
  // One whole sync: each page is applied to the catalogue before the next is asked for, and the
  // commit follows the loop. Answers the number of entries over all pages and the retained folders
  // of the last page.
  auto sync = [&] {
    persistence::DeltaCounts counts;
    std::vector<std::string> retained;
    size_t entries = 0;
    std::optional<std::string> cursor;
    do {
      auto page = connector_.enumerate(s, cursor);
      EXPECT_TRUE(page);
      if (!page) break;
      entries += page->entries.size();
      EXPECT_TRUE(persistence::apply_cloud_delta_batch(catalogue_.db(), source, page->entries,
                                                       nullptr, counts, 0, nullptr, nullptr));
      cursor = page->cursor;
      retained = page->retained;
    } while (cursor);
    EXPECT_TRUE(connector_.commit_sync_state(s));
    return std::pair(entries, retained);
  };

  auto [entries, retained] = sync();
  // The folders a and b, then top.txt, x.txt and y.txt.
  EXPECT_EQ(entries, 5u);
  auto journal = persistence::read_committed_folder_etags(catalogue_.db(), source);
  ASSERT_TRUE(journal);
  // The root's key is the empty string, other folders have a leading slash and no trailing one,
  // and the ETags keep their quotes. Files have no row.
  EXPECT_EQ(*journal, (std::map<std::string, std::string>{
                          {"", "\"r1\""}, {"/a", "\"a1\""}, {"/b", "\"b1\""}}));

  // Nothing is known about ETags below folders yet: unchanged ETags are not trusted.
  EXPECT_EQ(sync().first, 5u);

  // /a changes below an unchanged root: the server does not propagate.
  folder("", "\"r1\"", {{"a", true, "\"a2\""}, {"b", true, "\"b1\""}, {"top.txt"}});
  EXPECT_EQ(sync().first, 5u);
  auto state = persistence::read_webdav_source_state(catalogue_.db(), source);
  ASSERT_TRUE(state && *state);
  // False is a finding, not the lack of one: /a went from a1 to a2 while the root stayed at r1.
  EXPECT_EQ(capabilities_from_json((*state)->capabilities).etags_follow_descendants, false);
  EXPECT_EQ(sync().first, 5u) << "never pruned on such a server";

  // A server seen to change the root's ETag for a change below, with the root's own members as
  // they were: pruning starts.
  ASSERT_TRUE(persistence::clear_webdav_state(catalogue_.db(), source));
  // A full walk that records r1, a2 and b1 as the state the next change is compared with.
  EXPECT_EQ(sync().first, 5u);
  folder("", "\"r2\"", {{"a", true, "\"a3\""}, {"b", true, "\"b1\""}, {"top.txt"}});
  folder("/a", "\"a3\"", {{"x.txt"}, {"new.txt"}});
  // Still a full walk, now with new.txt as the sixth entry: the evidence comes from this very
  // walk, so only the next one can prune.
  EXPECT_EQ(sync().first, 6u);
  state = persistence::read_webdav_source_state(catalogue_.db(), source);
  EXPECT_EQ(capabilities_from_json((*state)->capabilities).etags_follow_descendants, true);

  const size_t before = propfinds();
  auto unchanged = sync();
  EXPECT_EQ(unchanged.first, 0u);
  EXPECT_EQ(unchanged.second, std::vector<std::string>{""}) << "the root verified whole";
  // The one request is for the root, whose unchanged ETag now vouches for everything below it.
  EXPECT_EQ(propfinds() - before, 1u);

  folder("", "\"r3\"", {{"a", true, "\"a4\""}, {"b", true, "\"b1\""}, {"top.txt"}});
  folder("/a", "\"a4\"", {{"x.txt"}});
  auto partly = sync();
  EXPECT_EQ(partly.first, 3u + 1u) << "the root's members and /a's";
  // The root and /a have new ETags and are read again; /b still has b1, so it is named as retained
  // instead of being read.
  EXPECT_EQ(partly.second, std::vector<std::string>{"/b"});

  // The backstop: the twentieth sync since a full walk walks in full again.
  ASSERT_TRUE(persistence::set_syncs_since_full_walk(catalogue_.db(), source, 20));
  // No ETag has changed since the last sync, so pruning would give 0 entries; all 5 show that the
  // counter overrides it.
  EXPECT_EQ(sync().first, 5u);
}

TEST_F(ScriptedDav, ConnectionTestIsOnePropfindAndInsecureIsRefusedFirst) {
  folder("", "", {});
  auto tested = connector_.test_connection(settings());
  ASSERT_TRUE(tested) << tested.error().message();
  // With a single request in the log, the credentials must have gone out at once and not after a
  // challenge.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "PROPFIND");
  EXPECT_EQ(server_.requests()[0].header("Depth"), "0");
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Basic dTpw");

  ConnectorSettings insecure = settings();
  insecure.config["allow_insecure"] = false;
  auto refused = connector_.test_connection(insecure);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("This WebDAV server uses an insecure"));
  // Still the one request of the first test: the refusal comes before anything is sent.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ScriptedDav, UploadFollowsThreeSameOriginRedirectsAndNoMore) {
  for (int hop = 0; hop < 4; ++hop) {
    server_.route("PUT", fmt::format("/dav/hop{}", hop), [this, hop](const ServedRequest&) {
      // A 307 has the client repeat the same method and body at the new address, so each hop is
      // routed for PUT.
      return Reply{.status = 307, .headers = {{"Location", server_.url(fmt::format("/dav/hop{}", hop + 1))}}};
    });
  }
  server_.route("PUT", "/dav/hop4", [](const ServedRequest&) { return Reply{.status = 201}; });
  testing::TempDir dir;
  testing::write_file(dir / "f", "data");
  // From hop0 the file would need four redirects to reach hop4, one too many; from hop1 it needs
  // exactly three.
  auto too_far = connector_.upload(settings(), dir / "f", "/hop0");
  ASSERT_FALSE(too_far);
  EXPECT_EQ(too_far.error().message(), "PUT redirected more than 3 times");
  auto landed = connector_.upload(settings(), dir / "f", "/hop1");
  ASSERT_TRUE(landed) << landed.error().message();
  EXPECT_EQ(landed->size, 4u);
  // Covers the redirected requests too: the credentials go along with each hop on the same origin.
  for (const ServedRequest& request : server_.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Basic dTpw");
  }
}

// Notes each wait and returns at once, so the test sees the delays without sleeping through them.
// False tells the retry loop that the call was cancelled.
class RecordedWaits final : public net::RetryWaiter {
 public:
  bool wait(std::chrono::milliseconds duration, const CancellationToken& cancel) override {
    waits.push_back(duration);
    return !cancel.is_cancelled();
  }
  std::vector<std::chrono::milliseconds> waits;
};

TEST_F(ScriptedDav, BusyServerAnswersAreRetriedAndOthersAreNot) {
  int calls = 0;
  // The handler holds calls by reference, so no request may reach this route once the test body
  // has ended.
  server_.route("PROPFIND", "/dav/a.txt", [&](const ServedRequest&) {
    if (++calls <= 2) return Reply{.status = 503};
    return Reply{.status = 207,
                 .body = "<D:multistatus xmlns:D=\"DAV:\">" + response_xml("/dav/a.txt", false, "") +
                         "</D:multistatus>"};
  });
  server_.route("PROPFIND", "/dav/locked.txt", [](const ServedRequest&) { return Reply{.status = 423}; });
  RecordedWaits waits;
  auto found = with_retry(retry_label::kStat, [&] { return connector_.stat(settings(), "/a.txt"); }, {.waiter = &waits});
  ASSERT_TRUE(found && *found) << (found ? "absent" : found.error().message());
  EXPECT_EQ((*found)->size, 1u);
  // Two 503 answers make two waits, the second twice the first; the third attempt succeeds.
  EXPECT_EQ(waits.waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                                 std::chrono::milliseconds(1000)}));
  auto locked = with_retry(retry_label::kStat, [&] { return connector_.stat(settings(), "/locked.txt"); }, {.waiter = &waits});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "Conflict: PROPFIND (HTTP 423)");
  // The recorder is shared with the first call, so a count still at 2 means that the 423 brought
  // no wait.
  EXPECT_EQ(waits.waits.size(), 2u);
}

TEST_F(ScriptedDav, ListingLeavesOutTheFolderItselfHoweverTheServerNamesIt) {
  // "URL" stands for the absolute address, which is known only once the server runs.
  for (const std::string own : {"/dav/Docs", "/dav/Docs/", "URL"}) {
    SCOPED_TRACE(own);
    const std::string href = own == "URL" ? server_.url("/dav/Docs/") : own;
    server_.route("PROPFIND", "/dav/Docs/", [=](const ServedRequest&) {
      return Reply{.status = 207,
                   .body = "<D:multistatus xmlns:D=\"DAV:\">" + response_xml(href, true, "\"own\"") +
                           response_xml("/dav/Docs/a.txt", false, "") +
                           response_xml("/dav/Docs/b.txt.kendrivel-tmp", false, "") +
                           "</D:multistatus>"};
    });
    // Both spellings must lead to the one routed address, /dav/Docs/, and give children the same
    // absolute paths.
    for (const char* path : {"/Docs/", "Docs"}) {
      auto children = connector_.list_children(settings(), path);
      ASSERT_TRUE(children) << children.error().message();
      // Of the three responses, the folder's own and the temporary upload name are dropped.
      ASSERT_EQ(children->size(), 1u);
      EXPECT_EQ((*children)[0].path, "/Docs/a.txt");
    }
  }
}

}  // namespace
}  // namespace kendrivel::network
