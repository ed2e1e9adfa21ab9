// Content search through the end-to-end bridge of the real executable, with the real Recoll
// index: a folder added as a source is indexed, searched by name and by content, kept current
// from the watcher's changes and dropped with the source; health and query validation answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/bridge_app.h"
#include "support/documents.h"
#include "support/temp_dir.h"
#include "util/event_sink.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BridgeApp;
using testing::read_file;
using testing::TempDir;

// Calls the command until `done` holds for its reply, for at most two minutes.
bool eventually(BridgeApp& app, const std::string& command, const Json& arguments,
                const std::function<bool(const Json&)>& done) {
  // The limit is checked between calls only, so a call already under way at the deadline still
  // finishes and may succeed. `done` gets the whole reply with its "ok" field, not just the
  // result.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done(app.invoke(command, arguments))) {
      return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

bool is_ready(const Json& reply) {
  // The result is compared as a whole, so a status that comes with a reason or any other field
  // does not count as ready.
  return reply["ok"] == true && reply["result"] == Json{{"status", "Ready"}};
}

// Keeps the order of the hits, which lets the tests check sorting, and cuts each path to its file
// name because the temporary folder differs from run to run.
std::vector<std::string> hit_names(const Json& results) {
  std::vector<std::string> names;
  for (const Json& hit : results)
    names.push_back(fs::path(hit["path"].get<std::string>()).filename());
  return names;
}

// Each test gets its own data folder, document tree and running app. The app is declared last and
// so destroyed first, while the folders it works on still exist.
class ContentSearchEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolving symbolic links first gives the tests a root without links to build their scopes
    // and file paths from.
    root = fs::canonical(folders.path()) / "tree";
    testing::make_document_tree(root);
    app.emplace(KENDRIVEL_EXECUTABLE, dir.path());
  }
  void TearDown() override {
    // TearDown also runs when SetUp has failed, and then there may be no app to stop.
    if (app) {
      EXPECT_EQ(app->stop(), 0);
    }
  }

  Json search(Json arguments) {
    // A test that names no scope searches Docs only, which leaves out its sibling Docs2. The
    // arguments are a copy, so the caller's object stays as it was.
    if (!arguments.contains("scopePaths")) arguments["scopePaths"] = {(root / "Docs").string()};
    return app->result_of("content_search", arguments);
  }

  TempDir dir;
  TempDir folders;
  fs::path root;
  std::optional<BridgeApp> app;
};

TEST_F(ContentSearchEndToEnd, AnAddedFolderIsSearchedByNameAndContent) {
  const Json added = app->result_of("add_local_source", {{"path", root.string()}});
  ASSERT_EQ(added["type"], "success") << added.dump();
  // The catalogue gives the source id as a number, while search hits carry it as a string, hence
  // the conversion.
  const std::string id = std::to_string(added["source"]["id"].get<int64_t>());
  ASSERT_TRUE(eventually(*app, "search_health", Json::object(), is_ready));
  // Removed only once the index is ready, so the index may still hold the file; it must be missing
  // from the hits all the same.
  fs::remove(root / "Docs" / "gone.txt");

  const Json first = search({{"query", "kestrel"}, {"sortOrder", "Name"}});
  // The polling above asked only for the health, so this is the first content search of the
  // process and gets number 1; the next one gets 2.
  EXPECT_EQ(first["search_id"], 1);
  EXPECT_EQ(first["local_timed_out"], false);
  EXPECT_EQ(first["cloud_providers"], Json::array());
  EXPECT_EQ(hit_names(first["results"]),
            (std::vector<std::string>{"Kestrel Budget.txt", "letter.odt", "notes.md", "old.txt",
                                      "paper.pdf", "plain.txt", "report.docx", "sheet.xlsx"}));
  for (const Json& hit : first["results"]) {
    EXPECT_EQ(hit["source_id"], id);
    const bool by_name = hit["path"].get<std::string>().ends_with("Budget.txt");
    EXPECT_EQ(hit["match_type"], by_name ? "Filename" : "Content") << hit.dump();
    EXPECT_EQ(hit["remote_id"], nullptr);
    // A modification time of 0 has to arrive as the number 0, not as null.
    if (hit["path"].get<std::string>().ends_with("old.txt")) {
      EXPECT_EQ(hit["modified_at"], 0);
    }
  }
  // The expected keys are not in alphabetical order, so this checks the order in which the fields
  // are sent as well as their names.
  EXPECT_EQ(Json::array(
                {"path", "source_id", "match_type", "modified_at", "size", "snippet", "remote_id"}),
            [&] {
              Json keys = Json::array();
              for (const auto& [key, value] : first["results"][0].items()) keys.push_back(key);
              return keys;
            }());

  // Three of the eight hits above have one of these extensions. The limit of 2 drops notes.md, and
  // report.docx now comes before paper.pdf, the reverse of their order by name.
  const Json second = search({{"query", "kestrel"},
                              {"extensions", {"pdf", "docx", "md"}},
                              {"sortOrder", "Size"},
                              {"maxResults", 2}});
  EXPECT_EQ(second["search_id"], 2);
  EXPECT_EQ(hit_names(second["results"]), (std::vector<std::string>{"report.docx", "paper.pdf"}));
  // The beginning of a word is enough to find a file by its name: "budg" matches "Budget".
  EXPECT_EQ(hit_names(search({{"query", "budg"}})["results"]),
            (std::vector<std::string>{"Kestrel Budget.txt"}));
  // Docs2 begins with the same letters as Docs, yet sibling.txt was not among the hits for Docs: a
  // scope covers a folder, not every path starting with its text.
  EXPECT_EQ(hit_names(search(
                {{"query", "kestrel"}, {"scopePaths", {(root / "Docs2").string()}}})["results"]),
            (std::vector<std::string>{"sibling.txt"}));
  // Sources chosen and no folder to search: no local search at all.
  EXPECT_EQ(app->result_of("content_search", {{"query", "kestrel"},
                                              {"scopePaths", Json::array()},
                                              {"sourceIds", Json::array()}})["results"],
            Json::array());

  // Kept current from the watcher's changes, and dropped with the source.
  testing::write_file(root / "Docs" / "fresh.md", "a peregrine arrives");
  // The index takes up the new file some time after it is written, so the search is repeated until
  // its single hit appears.
  EXPECT_TRUE(eventually(*app, "content_search",
                         {{"query", "peregrine"}, {"scopePaths", {root.string()}}},
                         [](const Json& reply) { return reply["result"]["results"].size() == 1; }));
  ASSERT_EQ(app->invoke("remove_source", {{"id", added["source"]["id"]}})["ok"], true);
  // The documents are still on the disk, so the hits can vanish only because the source was
  // removed.
  EXPECT_TRUE(eventually(*app, "content_search",
                         {{"query", "kestrel"}, {"scopePaths", {root.string()}}},
                         [](const Json& reply) { return reply["result"]["results"].empty(); }));
}

TEST_F(ContentSearchEndToEnd, RefusalsAndHostileQueries) {
  EXPECT_EQ(app->invoke("content_search", {{"query", "  "}, {"scopePaths", Json::array()}}),
            (Json{{"ok", false}, {"error", "Query parse error: Query must not be empty"}}));
  // Sort orders are matched by case: "Name" is accepted in the test above, "name" is refused.
  EXPECT_EQ(
      app->invoke("content_search",
                  {{"query", "x"}, {"scopePaths", Json::array()}, {"sortOrder", "name"}})["ok"],
      false);
  // scopePaths may be an empty list but may not be left out.
  EXPECT_EQ(app->invoke("content_search", {{"query", "x"}})["ok"], false);
  // Text that looks like a command option, an unclosed quote, a field clause and a single word of
  // 10,000 letters must each get an ordinary reply; which hits come back is not checked.
  for (const std::string& query :
       std::vector<std::string>{"-c /etc", "\"(", "dir:/ ext:pdf", std::string(10'000, 'q')}) {
    const Json reply =
        app->invoke("content_search", {{"query", query}, {"scopePaths", {root.string()}}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
  }
}

TEST_F(ContentSearchEndToEnd, RegistrationCommandsAndQueryValidation) {
  EXPECT_EQ(app->result_of("register_search_source", {{"sourceId", "7"}, {"rootPath", "/nowhere"}}),
            nullptr);
  EXPECT_EQ(app->result_of("remove_search_source", {{"sourceId", "7"}}), nullptr);
  // Removing an id that was never registered gives the same null as removing a known one.
  EXPECT_EQ(app->result_of("remove_search_source", {{"sourceId", "never"}}), nullptr);

  std::string many;
  // Builds "t0 t1 ... t64 ", 65 terms in all, which is enough to be reported as too complex.
  for (int i = 0; i < 65; ++i) many += "t" + std::to_string(i) + " ";
  // Input that further typing could complete is "incomplete", and "malformed" is kept here for the
  // oversized query. Blank text is "empty" without a message, although content_search itself
  // refuses it with an error.
  const std::vector<std::pair<std::string, Json>> cases{
      {"invoice", {{"state", "valid"}, {"message", nullptr}}},
      {"   ", {{"state", "empty"}, {"message", nullptr}}},
      {"invoice AND", {{"state", "incomplete"}, {"message", "Incomplete query"}}},
      {"(report", {{"state", "incomplete"}, {"message", "Unbalanced parenthesis"}}},
      {"()", {{"state", "incomplete"}, {"message", "Empty group"}}},
      {"\"open", {{"state", "incomplete"}, {"message", "Unterminated quote"}}},
      {many, {{"state", "malformed"}, {"message", "Query too complex"}}},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(app->result_of("validate_search_query", {{"query", query}}), expected) << query;
  }
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one character after the last match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

Json search_in(BridgeApp& app, const fs::path& folder, const std::string& query) {
  return app.result_of("content_search",
                       {{"query", query}, {"scopePaths", {folder.string()}}})["results"];
}

TEST(ContentSearchStartEndToEnd, ASourceTheIndexDoesNotHoldIsIndexedAtStartAndOnlyOnce) {
  TempDir home, folders;
  const fs::path root = fs::canonical(folders.path()) / "tree";
  testing::make_document_tree(root);
  std::optional<BridgeApp> app(std::in_place, KENDRIVEL_EXECUTABLE, home.path());
  const Json added = app->result_of("add_local_source", {{"path", root.string()}});
  ASSERT_EQ(added["type"], "success") << added.dump();
  const std::string id = std::to_string(added["source"]["id"].get<int64_t>());
  // Stopping the app first means that no running process is using the index folder when it is
  // deleted below.
  ASSERT_EQ(app->stop(), 0);
  // The catalogue knows the source; the content index has never seen it.
  const fs::path content_index = home / "data" / "com.kendrivel" / "content-index";
  ASSERT_TRUE(fs::exists(content_index));
  fs::remove_all(content_index);

  const fs::path log = home / "state" / "com.kendrivel" / "kendrivel.log";
  const std::string indexing = "content index: source " + id + " added at " + root.string();
  // The first launch logged the indexing line once. Start 0 finds the index gone and logs it
  // again, making 2; start 1 finds the source in the index and adds nothing, so the count is still
  // 2. This relies on the log being continued across launches.
  for (int start = 0; start < 2; ++start) {
    app.emplace(KENDRIVEL_EXECUTABLE, home.path());
    // Start-up is done once the bridge answers, and did not wait for the content index.
    EXPECT_EQ(count_of(read_file(log), indexing), 2u) << read_file(log);
    ASSERT_TRUE(eventually(*app, "search_health", Json::object(), is_ready));
    const Json hits = search_in(*app, root / "Docs", "kestrel");
    // Nine hits are the eight names of the first search test plus gone.txt, which that test
    // deletes and this one keeps.
    EXPECT_EQ(hits.size(), 9u) << hits.dump();
    for (const Json& hit : hits) EXPECT_EQ(hit["source_id"], id) << hit.dump();
    ASSERT_EQ(app->stop(), 0);
  }
  EXPECT_NE(read_file(log).find("content index: up to date after"), std::string::npos);
}

TEST(ContentSearchHealthEndToEnd, UnavailableWithoutRecoll) {
  TempDir home;
  fs::create_directories(home / "bin");
  // PATH holds nothing but an empty folder, so no Recoll program can be found through it. The app
  // must still start, answer with the reason and stop normally.
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path(), {{"PATH", (home / "bin").string()}});
  EXPECT_EQ(app.result_of("search_health", Json::object()),
            (Json{{"status", "Unavailable"},
                  {"reason",
                   "Recoll is not installed. Install the recollcmd package to use content "
                   "search."}}));
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
