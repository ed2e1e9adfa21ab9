// The catalogue's listing indexes change plans, never answers: every listing, filter, count,
// folder level and MCP search of a named tree is asked while the indexes exist (built on the
// empty catalogue, so the writers kept them current through indexing, renames and deletions),
// then again after the sqlite3 program dropped them, and each reply must be the same text.
// Pages far down a source are asked too, started from rows remembered by earlier pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "mcp/tool_server.h"
#include "persistence/listing_indexes.h"
#include "runtime/dispatcher.h"
#include "sources/local_indexing.h"
#include "support/catalogue.h"
#include "support/command_call.h"
#include "support/named_tree.h"
#include "support/temp_dir.h"

namespace kendrivel::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::call_command;
using testing::reply_text;

// Names the trigram index folds differently from LIKE (non-ASCII letter case), names holding
// LIKE wildcards or the operators of the trigram index's query syntax, and names shorter than a
// trigram.
constexpr const char* kOddNames[] = {
    "Ärger.txt", "ärger.TXT", "ÄRGER notes.md", "50%_off.txt",          "5000 off.txt", "a_b.txt",
    "axb.txt",   "ab",        "REPORT.PDF",     "Report draft (1).pdf", "c*d-e^f.txt",  "aaaa.txt"};

class ListingIndexesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(persistence::build_listing_indexes(catalogue.db()));
    catalogue.exec("INSERT INTO settings (key, value) VALUES ('index_hidden_files', 'true')");
    const fs::path base = fs::canonical(folder.path());
    testing::write_named_tree(base / "one", 1500);
    testing::write_named_tree(base / "two", 200);
    for (const char* name : kOddNames) std::ofstream(base / "one" / name) << name;
    write_deep_source(base / "deep");
    one = add_indexed((base / "one").string());
    two = add_indexed((base / "two").string());
    deep = add_indexed((base / "deep").string());
    // A disconnected source and archive members, which no filter lists.
    const int64_t gone = catalogue.add_remote_source("cloud", "Gone", "gone@example.com");
    catalogue.exec("UPDATE sources SET sync_status = 'disconnected' WHERE id = ?1", gone);
    catalogue.add_file(gone, "/report gone.txt");
    const int64_t zip = catalogue.add_file(one, (base / "one" / "report.zip").string());
    catalogue.add_file(one, (base / "one" / "report.zip" / "report inside.txt").string(), zip);
    // Writers after the first index: deletions, then renames (new names, case twins). The walk
    // gives ids in no fixed order, so the odd names, whose counts are checked, are never deleted.
    std::string odd_names;
    for (const char* name : kOddNames) {
      odd_names += fmt::format("{}'{}'", odd_names.empty() ? "" : ", ", name);
    }
    catalogue.exec(fmt::format(
        "DELETE FROM files WHERE id % 19 = 0 AND archive_id IS NULL AND name NOT IN ({})",
        odd_names));
    catalogue.exec("UPDATE files SET name = 'Renamed ' || upper(name) WHERE id % 17 = 0");
    catalogue.exec("INSERT INTO tags (id, name, created_at) VALUES (4, 'four', 0)");
    catalogue.exec(
        "INSERT INTO file_tags (file_id, tag_id, created_at) SELECT id, 4, 0 FROM files WHERE "
        "id % 5 = 0");
    catalogue.exec(
        "INSERT INTO file_color_labels (file_id, color_label_id, created_at) SELECT f.id, "
        "(SELECT min(id) FROM color_labels) + f.id % 3, 0 FROM files f WHERE f.id % 11 = 0");
    catalogue.exec(
        "INSERT INTO scopes (id, name, filters, view, created_at, display_order) VALUES "
        "(1, 'Budgets', '{\"searchText\":\"budget\"}', 'flat', 0, 1)");
  }

  int64_t add_indexed(const std::string& path) {
    auto added = call_command(dispatcher, "add_local_source", {{"path", path}});
    EXPECT_TRUE(added) << reply_text(added);
    const int64_t id = (*added)["source"]["id"];
    EXPECT_TRUE(events->wait_for(
        "source-counts-changed", [&](const Json& p) { return p["sourceId"] == id; }, 60s));
    return id;
  }

  // Enough files for pages far down, started from remembered rows: sizes and dates shared by
  // many files, names that differ in letter case only, hidden files.
  static void write_deep_source(const fs::path& root) {
    for (int i = 0; i < kDeepFiles; ++i) {
      const fs::path folder = root / fmt::format("part{}", i % 7);
      if (i < 7) fs::create_directories(folder);
      const std::string name = i % 97 == 0  ? fmt::format(".item {}.bin", i)
                               : i % 2 == 0 ? fmt::format("Item {}.bin", i / 2)
                                            : fmt::format("item {}.bin", i / 2);
      std::ofstream(folder / name) << std::string(static_cast<size_t>(i % 37), 'x');
    }
  }

  bool has_indexes() {
    return *catalogue.db().with_reader([](persistence::Connection& conn) -> Result<bool> {
      return persistence::has_listing_indexes(conn);
    });
  }

  // Every question, as its command (or MCP tool) and arguments.
  std::vector<std::pair<std::string, Json>> questions() const {
    std::vector<std::pair<std::string, Json>> asked;
    const char* sorts[] = {"name", "size", "modified_at", "color_label"};
    for (const char* sort : sorts) {
      for (const char* dir : {"asc", "desc"}) {
        for (int offset : {0, 7, 1400}) {
          for (bool hidden : {false, true}) {
            asked.push_back({"get_files",
                             {{"sourceId", one},
                              {"limit", 60},
                              {"offset", offset},
                              {"sortBy", sort},
                              {"sortDir", dir},
                              {"showHidden", hidden}}});
          }
          asked.push_back({"get_filtered_files",
                           {{"filters", Json::object()},
                            {"limit", 40},
                            {"offset", offset},
                            {"sortBy", sort},
                            {"sortDir", dir}}});
        }
      }
    }
    for (const char* sort : sorts) {
      for (const char* dir : {"asc", "desc"}) {
        for (int offset : {4096, 4150, 8191, 8300, kDeepFiles - 30, kDeepFiles + 5}) {
          for (bool hidden : {false, true}) {
            asked.push_back({"get_files",
                             {{"sourceId", deep},
                              {"limit", 50},
                              {"offset", offset},
                              {"sortBy", sort},
                              {"sortDir", dir},
                              {"showHidden", hidden}}});
          }
        }
      }
    }
    const char* texts[] = {"report",
                           "REPORT",
                           "Ärger",
                           "ärger",
                           "rger",
                           "ab",
                           "50%",
                           "a_b",
                           "_off",
                           "ort_dra",
                           "ort%-4",
                           "REPORT_Bud",
                           "t_o",
                           "\"t dr\"",
                           "q1-",
                           "*d-e^",
                           "AAAA",
                           "budget OR report",
                           "report NOT draft",
                           "report draft",
                           "(budget OR Ärger) NOT notes",
                           "rger OR \"t dr\"",
                           "Ärger OR ärger",
                           "ab OR report",
                           "NOT report",
                           "zzzz",
                           "renamed",
                           ".txt",
                           "a"};
    for (const char* text : texts) {
      const Json filters{{"searchText", text}};
      for (bool hidden : {false, true}) {
        asked.push_back(
            {"get_filtered_file_count", {{"filters", filters}, {"showHidden", hidden}}});
        asked.push_back(
            {"get_filtered_counts_by_source", {{"filters", filters}, {"showHidden", hidden}}});
      }
      for (const char* sort : sorts) {
        for (int offset : {0, 25}) {
          asked.push_back({"get_filtered_files",
                           {{"filters", filters},
                            {"limit", 30},
                            {"offset", offset},
                            {"sortBy", sort},
                            {"sortDir", "desc"}}});
        }
      }
      asked.push_back({"mcp", {{"query", text}}});
      asked.push_back({"mcp", {{"query", text}, {"sort_by", "size"}, {"offset", 3}}});
      asked.push_back({"mcp", {{"query", text}, {"result", "count_by_source"}}});
      asked.push_back({"mcp", {{"query", text}, {"scope_id", 1}, {"result", "count"}}});
    }
    const Json narrowed[] = {
        {{"searchText", "report"}, {"typeFilters", {"pdf"}}},
        {{"searchText", "report"}, {"tagFilter", {{"tagIds", {4}}, {"mode", "or"}}}},
        {{"searchText", "notes"}, {"colorLabelFilter", {{"kind", "none"}}}},
        {{"searchText", "report"}, {"sourceIds", {two}}},
    };
    for (const Json& filters : narrowed) {
      asked.push_back(
          {"get_filtered_files", {{"filters", filters}, {"limit", 500}, {"offset", 0}}});
      asked.push_back({"get_filtered_file_count", {{"filters", filters}}});
    }
    for (const Json& filters : {Json(), Json{{"searchText", "report"}}}) {
      asked.push_back(
          {"get_folder_contents",
           {{"sourceId", one}, {"folderPath", catalogue_root()}, {"filters", filters}}});
    }
    asked.push_back({"mcp", Json::object()});
    asked.push_back({"mcp", {{"sort_by", "size"}, {"sort_dir", "desc"}, {"offset", 11}}});
    asked.push_back({"mcp", {{"query", "report"}, {"scope_id", 1}}});
    return asked;
  }

  std::string catalogue_root() const { return (fs::canonical(folder.path()) / "one").string(); }

  // The replies, one text each: the answer or the error.
  std::vector<std::string> answers() {
    std::vector<std::string> replies;
    for (const auto& [command, arguments] : questions()) {
      if (command == "mcp") {
        auto reply = tools.call_tool({{"name", "search"}, {"arguments", arguments}});
        replies.push_back(reply ? reply->dump() : "rpc error " + reply.error().message);
      } else {
        auto reply = call_command(dispatcher, command, arguments);
        replies.push_back(reply ? reply->dump() : "error " + reply_text(reply));
      }
    }
    return replies;
  }

  int64_t count_of(const std::string& text) {
    auto reply =
        call_command(dispatcher, "get_filtered_file_count", {{"filters", {{"searchText", text}}}});
    EXPECT_TRUE(reply) << reply_text(reply);
    return reply ? reply->get<int64_t>() : -1;
  }

  testing::TestCatalogue catalogue;
  testing::TempDir folder;
  static constexpr int kDeepFiles = 9000;
  int64_t one = 0, two = 0, deep = 0;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<sources::LocalIndexing> indexing =
      std::make_shared<sources::LocalIndexing>(*events);
  runtime::CommandDispatcher dispatcher{AppState{catalogue.db(), events, {}, indexing}, 8};
  mcp::McpToolServer tools{{catalogue.db(), {}, {}, "1"}};
};

TEST_F(ListingIndexesTest, EveryReplyIsTheSameOnceSqliteDroppedTheIndexes) {
  ASSERT_TRUE(has_indexes());
  // The trigram index folds "Ä" to "ä"; the answer keeps LIKE's rule, which folds ASCII only.
  EXPECT_EQ(count_of("ärger"), 1);
  EXPECT_EQ(count_of("REPORT.PDF"), 1);
  EXPECT_EQ(count_of("Ärger OR ärger"), count_of("Ärger") + 1);
  EXPECT_GE(count_of("Ärger"), 1);
  EXPECT_EQ(count_of("\"draft (1)\" report"), 1);
  EXPECT_GT(count_of("report"), 100);
  const std::vector<std::string> with_indexes = answers();
  // The renames and deletions since the runs left the trigram index in several segments.
  ASSERT_TRUE(persistence::compact_name_search(catalogue.db()));
  catalogue.exec("INSERT INTO file_name_trigrams (file_name_trigrams) VALUES ('integrity-check')");
  EXPECT_EQ(answers(), with_indexes);

  testing::sqlite3_write(catalogue.db().path(), std::string(persistence::kDropListingIndexes));
  ASSERT_FALSE(has_indexes());
  EXPECT_TRUE(persistence::compact_name_search(catalogue.db()));
  const std::vector<std::string> without = answers();

  const auto asked = questions();
  ASSERT_EQ(with_indexes.size(), without.size());
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(with_indexes[i], without[i]) << asked[i].first << " " << asked[i].second.dump();
  }
  // Built again on the filled catalogue, they answer the same once more.
  ASSERT_TRUE(persistence::build_listing_indexes(catalogue.db()));
  ASSERT_TRUE(has_indexes());
  EXPECT_EQ(answers(), without);
}

}  // namespace
}  // namespace kendrivel::commands
