// The fake Graph service speaks what Microsoft Graph speaks: the official Microsoft Graph
// JavaScript client, over TLS, makes the calls of our OneDrive client against it and reads
// every answer (pages, redirects, errors, throttling) as it reads the real service's.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_graph.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel::testing {
namespace {

using namespace std::chrono_literals;

// The calls are made by a Node script in a child process, which prints one JSON object. The test
// seeds the fake first, runs the script to its end, then checks that object and, last, the
// requests the fake recorded. Many expected values depend on the seeding below, so a new file or
// folder there changes listings and counts further down.
TEST(FakeGraphPeer, TheOfficialClientReadsEveryAnswer) {
  TempDir dir;
  const TestCertificates certificates = make_test_certificates(dir.path());
  FakeGraph graph(certificates);
  graph.accept_token("sdk-token");
  graph.accept_token("lapsed-token");
  // This token is known but lapsed, so that a call made with it is answered 401, checked under
  // "expired".
  graph.expire_token("lapsed-token");
  graph.set_user("user-7", "Megan Bowen", "megan@example.com");
  // Two items a page makes the four children of the root span two pages, so the full list in
  // rootChildren shows that the next link was followed.
  graph.set_page_size(2);
  graph.add_folder("/", "Documents");
  graph.add_folder("/", "Archive");
  const std::string archive = graph.item_at("/Archive")->id;
  graph.add_file("/Documents", "Report 1.docx", "report bytes");
  graph.add_file("/Documents", "ünï #?%.txt", "odd");
  graph.add_file("/Archive", "taken.docx", "");
  graph.add_file("/", "top.txt", "t");
  // A name that needs care in every segment of one path.
  const std::vector<std::string> special = {"a b", "#", "%", "?", "+", "ü €", "f #?%+ ü.txt"};
  std::string parent = "/";
  // The last name is left for the file, so seven names give six nested folders. The root already
  // ends in "/", so the first step gives "/a b" and the second "/a b/#", with no doubled slash.
  for (size_t i = 0; i + 1 < special.size(); ++i) {
    graph.add_folder(parent, special[i]);
    parent += (parent == "/" ? "" : "/") + special[i];
  }
  graph.add_file(parent, special.back(), "deep");
  // Queued after the seeding and before the script starts, so it meets the script's first request,
  // /me, which is why that target is recorded twice below.
  graph.faults().fail_next(
      {testing::FakeGraph::throttling("1")});  // the client's first call is throttled and retried

  // The script takes its input from the environment. The special names go as a JSON array, which
  // keeps spaces and signs intact, and NODE_EXTRA_CA_CERTS makes Node trust the test's own
  // certificate authority, without which the TLS handshake would fail.
  ChildProcess client(
      {"node", std::string(KENDRIVEL_SOURCE_DIR) + "/tests/cloud/graph_sdk/graph_calls.mjs"},
      {{"GRAPH_BASE_URL", graph.base_url()},
       {"GRAPH_TOKEN", "sdk-token"},
       {"GRAPH_EXPIRED_TOKEN", "lapsed-token"},
       {"GRAPH_MOVE_TO", archive},
       {"GRAPH_TAKEN_NAME", "taken.docx"},
       {"GRAPH_SPECIAL_NAMES", nlohmann::json(special).dump()},
       {"NODE_EXTRA_CA_CERTS", certificates.ca_cert.string()}});
  // Stops here if the script failed, as its output need not be JSON then and the parse would
  // throw.
  ASSERT_EQ(client.wait(120s), 0) << client.stdout_text() << client.stderr_text();
  const auto out = nlohmann::json::parse(client.stdout_text());

  EXPECT_EQ(out["me"], nlohmann::json::parse(R"({"id":"user-7","displayName":"Megan Bowen",)"
                                             R"("userPrincipalName":"megan@example.com"})"));
  EXPECT_EQ(out["byPath"]["name"], "Report 1.docx");
  EXPECT_EQ(out["byPath"]["size"], 12);
  EXPECT_EQ(out["byPath"]["parent"], "/drive/root:/Documents");
  EXPECT_EQ(out["oddName"], "ünï #?%.txt");
  EXPECT_EQ(out["rootChildren"],
            nlohmann::json::parse(
                R"(["Documents:folder","Archive:folder","top.txt:file","a b:folder"])"));
  EXPECT_EQ(out["documentsChildren"], nlohmann::json::parse(R"(["Report 1.docx","ünï #?%.txt"])"));
  EXPECT_EQ(out["search"],
            nlohmann::json::parse(
                R"(["/drive/root:/Documents/Report 1.docx","/drive/root:/Archive/taken.docx"])"));
  EXPECT_EQ(out["content"], "report bytes");
  EXPECT_EQ(out["renamed"], "Report 2.docx");
  EXPECT_EQ(out["movedParent"], "/drive/root:/Archive");
  EXPECT_EQ(out["conflict"]["statusCode"], 409);
  EXPECT_EQ(out["conflict"]["code"], "nameAlreadyExists");
  EXPECT_EQ(
      out["created"],
      nlohmann::json::parse(R"({"name":"New","parent":"/drive/root:/Documents","folder":true})"));
  EXPECT_EQ(out["createConflict"]["statusCode"], 409);
  EXPECT_EQ(out["createConflict"]["code"], "nameAlreadyExists");
  EXPECT_EQ(out["afterDelete"]["statusCode"], 404);
  EXPECT_EQ(out["afterDelete"]["code"], "itemNotFound");
  EXPECT_EQ(out["missingPath"]["statusCode"], 404);
  EXPECT_EQ(out["uploaded"], nlohmann::json::parse(R"({"name":"up load.txt","size":14})"));
  EXPECT_EQ(out["uploadConflict"]["statusCode"], 409);
  EXPECT_EQ(out["uploadConflict"]["code"], "nameAlreadyExists");
  EXPECT_EQ(out["session"], nlohmann::json::parse(R"({"name":"big.bin","size":700000})"));
  EXPECT_EQ(out["copied"],
            nlohmann::json::parse(R"({"accepted":202,"status":"completed","name":"top copy.txt",)"
                                  R"("size":1})"));
  EXPECT_TRUE(out["monitorElsewhere"]);
  EXPECT_EQ(out["folderCopied"],
            nlohmann::json::parse(R"({"accepted":202,"status":"completed",)"
                                  R"("children":["New","big.bin","up load.txt","ünï #?%.txt"]})"));
  // The feed as the reference allows it: parents by id only, children first, an item twice.
  EXPECT_EQ(out["delta"]["distinct"], 14);
  EXPECT_EQ(out["delta"]["repeated"], 1);
  EXPECT_EQ(out["delta"]["withParentPath"], 0);
  // The seeded tree has 14 items: the root, two folders and four files, and the seven special
  // names. The root alone has no parent, hence 13 here.
  EXPECT_EQ(out["delta"]["withParentId"], 13);
  EXPECT_TRUE(out["delta"]["childBeforeParent"]);
  EXPECT_TRUE(out["delta"]["deltaLink"]);
  EXPECT_EQ(out["deletedShapes"], nlohmann::json::parse(R"(["deleted,id"])"));
  EXPECT_EQ(out["special"]["name"], special.back());
  // The reference gives the parent's path percent-encoded.
  EXPECT_EQ(out["special"]["parent"], "/drive/root:/a%20b/%23/%25/%3F/+/%C3%BC%20%E2%82%AC");
  EXPECT_EQ(out["specialChildren"], nlohmann::json::array({special.back()}));
  // The content addresses carry their own authorisation and are on another origin, so the bearer
  // token must not follow the redirect.
  for (const auto& request : graph.content_requests()) {
    EXPECT_FALSE(request.header("Authorization")) << request.target;
  }
  EXPECT_EQ(out["expired"]["statusCode"], 401);
  EXPECT_EQ(out["expired"]["code"], "InvalidAuthenticationToken");

  auto requests = graph.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1.0/me");
  EXPECT_EQ(requests[1].target, "/v1.0/me") << "the throttled call was retried";
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sdk-token");
}

}  // namespace
}  // namespace kendrivel::testing
