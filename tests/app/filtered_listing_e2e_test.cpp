// The filtered listing commands and read cancellation through the end-to-end bridge of the real
// executable, started headless in test mode: a folder indexed by the running application and
// asked through HTTP, checked against the sqlite3 program on the same catalogue file.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "persistence/store.h"
#include "support/bridge_app.h"
#include "support/large_catalogue.h"
#include "support/named_tree.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BridgeApp;
using testing::sqlite3_rows;
using testing::TempDir;

// Puts filtered listings, counts, refused arguments and a cancelled read to a live application.
// `FilteredListingEndToEnd` has the application index a generated tree and polls until the source
// has a count; its listing test then states each filter twice, as JSON for the bridge and as SQL
// for the catalogue file, and compares the ids in order. `CancelReadsEndToEnd` works the other way
// round: it fills the catalogue before the application starts, because it needs a read slow enough
// to be overtaken by another command.
class FilteredListingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    app.emplace(KENDRIVEL_EXECUTABLE, home.path());
    root = fs::canonical(folders.path()) / "tree";
    testing::write_named_tree(root, 2000);
    const Json added = app->result_of("add_local_source", {{"path", root.string()}});
    ASSERT_EQ(added["type"], "success") << added.dump();
    source = added["source"]["id"];
    // The first index has ended when the source's count is stored.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // At the deadline the loop just ends; an index that stored no rows then shows in the listing
    // test, where the expected ids must not be empty.
    while (std::chrono::steady_clock::now() < deadline) {
      const Json listed = app->result_of("list_sources", Json::object());
      if (!listed.empty() && listed[0]["fileCount"].get<int64_t>() > 0) break;
      std::this_thread::sleep_for(100ms);
    }
    database = home.path() / "data" / "com.kendrivel" / "kendrivel.db";
    ASSERT_TRUE(fs::exists(database));
  }

  void TearDown() override {
    if (app) {
      EXPECT_EQ(app->stop(), 0);
    }
  }

  Json result_of(const std::string& command, const Json& arguments) {
    return app->result_of(command, arguments);
  }

  // The ids of the visible files outside archives that pass `where`, in the listing's order.
  std::vector<int64_t> sqlite_ids(const std::string& where) {
    std::vector<int64_t> ids;
    // Ids are compared as a sequence, so names equal but for case need the id to settle their
    // order. The parentheses keep an OR inside `where` from reaching past the two fixed
    // conditions.
    for (const std::string& row : sqlite3_rows(
             database, fmt::format("SELECT id FROM files WHERE archive_id IS NULL AND "
                                   "is_hidden = 0 AND ({}) ORDER BY name COLLATE NOCASE, id",
                                   where))) {
      ids.push_back(std::stoll(row));
    }
    return ids;
  }

  TempDir home;
  TempDir folders;
  fs::path root;
  fs::path database;
  std::optional<BridgeApp> app;
  int64_t source = 0;
};

TEST_F(FilteredListingEndToEnd, ListingsAndCountsOverTheBridgeAgreeWithSqlite) {
  // Tags written by another program while the application runs: its readers see them.
  testing::sqlite3_write(
      database,
      "INSERT INTO tags (id, name, created_at) VALUES (4, 'four', 0); INSERT INTO "
      "file_tags (file_id, tag_id, created_at) SELECT id, 4, 0 FROM files WHERE id % 3 = 0");
  struct Case {
    Json filters;
    std::string where;
  };
  // `instr` knows no wildcards, so `a_b` and `50%` count as plain text; a result of 1 means the
  // path begins there, and the closing slash shuts out a sibling such as `a_bc`. `TXT` has to find
  // extensions in either case. Tag 4 is given twice in `and` mode: a filter that compared one
  // matching tag with two listed ids would find nothing.
  const Case cases[] = {
      {Json::object(), "1"},
      {{{"searchText", "report NOT draft"}}, "name LIKE '%report%' AND name NOT LIKE '%draft%'"},
      {{{"typeFilters", {"TXT"}}, {"sourceIds", {source}}}, "lower(extension) = 'txt'"},
      {{{"pathPrefixes", {(root / "Work/a_b").string()}}},
       fmt::format("instr(path, '{}/Work/a_b/') = 1", root.string())},
      {{{"pathPrefixes", {(root / "Work/50%").string()}}},
       fmt::format("instr(path, '{}/Work/50%/') = 1", root.string())},
      {{{"tagFilter", {{"tagIds", {4, 4}}, {"mode", "and"}}}},
       "id IN (SELECT file_id FROM file_tags WHERE tag_id = 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filters.dump());
    const std::vector<int64_t> expected = sqlite_ids(c.where);
    // Two empty lists would agree and prove nothing.
    ASSERT_FALSE(expected.empty());
    std::vector<int64_t> listed;
    // The last offset lies at or past the end: for 250 rows the pages start at 0, 100, 200 and
    // 300, so a surplus row would be caught.
    for (uint64_t offset = 0; offset < expected.size() + 100; offset += 100) {
      const Json page = result_of("get_filtered_files",
                                  {{"filters", c.filters}, {"limit", 100}, {"offset", offset}});
      for (const Json& entry : page) listed.push_back(entry["id"]);
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(result_of("get_filtered_file_count", {{"filters", c.filters}}), expected.size());
    // The one source owns all matches, and its id comes back as a string key.
    EXPECT_EQ(result_of("get_filtered_counts_by_source", {{"filters", c.filters}}),
              (Json{{std::to_string(source), expected.size()}}));
  }

  // Search, order and limit only serve to get one row; what is checked is the names of its fields
  // and their order.
  const Json entry =
      result_of("get_filtered_files", {{"filters", {{"searchText", "\"summary-q1-\""}}},
                                       {"limit", 1},
                                       {"offset", 0},
                                       {"sortBy", "size"},
                                       {"sortDir", "desc"}})[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : entry.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "sourceId", "name", "extension", "path", "size",
                                            "modifiedAt", "archiveId", "archivePath", "remoteId",
                                            "mimeType", "isBundle"}));
}

TEST_F(FilteredListingEndToEnd, RefusalsOverTheBridge) {
  struct Case {
    const char* command;
    Json arguments;
    const char* error;
  };
  // Errors in the search text carry the prefix `INVALID_QUERY:`, the others name the argument and
  // the command. The 5000 open parentheses are unbalanced as well, yet the reply is about
  // complexity. A limit of -5 must not wrap to a huge one, nor 1.5 be cut to 1.
  const Case cases[] = {
      {"get_filtered_files",
       {{"filters", {{"searchText", "(budget"}}}, {"limit", 5}, {"offset", 0}},
       "INVALID_QUERY:Unbalanced parenthesis"},
      {"get_filtered_file_count",
       {{"filters", {{"searchText", std::string(5000, '(') + "x"}}}},
       "INVALID_QUERY:Query too complex"},
      {"get_filtered_counts_by_source",
       {{"filters", {{"colorLabelFilter", {{"kind", "some"}}}}}},
       "invalid args `filters` for command `get_filtered_counts_by_source`: unknown variant "
       "`some`, expected one of `specific`, `any`, `none`"},
      {"get_filtered_files",
       {{"filters", Json::array()}, {"limit", 5}, {"offset", 0}},
       "invalid args `filters` for command `get_filtered_files`: invalid length 2, expected "
       "struct FilterCriteria with 8 elements"},
      {"get_filtered_files",
       {{"filters", Json::object()}, {"limit", -5}, {"offset", 0}},
       "invalid args `limit` for command `get_filtered_files`: invalid value: integer `-5`, "
       "expected u64"},
      {"cancel_reads",
       {{"group", "g"}, {"belowGen", 1.5}},
       "invalid args `belowGen` for command `cancel_reads`: invalid type: floating point `1.5`, "
       "expected u64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app->invoke(c.command, c.arguments), (Json{{"ok", false}, {"error", c.error}}))
        << c.command;
  }
}

// A catalogue made before the start, large enough that a search over every name runs for
// seconds.
class CancelReadsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The inner block closes the database before the application opens the same file.
      auto db = persistence::Database::open(data.path() / persistence::kDatabaseFileName);
      ASSERT_TRUE(db) << db.error().message();
      testing::add_filled_source(*db, 1, "idle", 0, 400'000);
    }
    app.emplace(KENDRIVEL_EXECUTABLE, home.path(),
                testing::ChildProcess::Env{{"KENDRIVEL_DATA_DIR", data.path().string()}});
  }

  void TearDown() override {
    if (app) {
      EXPECT_EQ(app->stop(), 0);
    }
  }

  TempDir home;
  TempDir data;
  std::optional<BridgeApp> app;
};

TEST_F(CancelReadsEndToEnd, ANewerLoadCancelsTheOlderRead) {
  std::string text;
  // Builds `zz0 OR zz1 OR ... OR zz59`. No name matches, so a row is ruled out only when all sixty
  // terms have failed, up to 24 million tests over 400,000 rows.
  for (int i = 0; i < 60; ++i) text += fmt::format("{}zz{} ", i == 0 ? "" : "OR ", i);
  const Json filters{{"searchText", text}};
  auto older = std::async(std::launch::async, [&] {
    return app->invoke("get_filtered_file_count",
                       {{"filters", filters}, {"cancelGroup", "left:files"}, {"cancelGen", 1}});
  });
  auto current = std::async(std::launch::async, [&] {
    return app->invoke("get_filtered_file_count",
                       {{"filters", filters}, {"cancelGroup", "left:files"}, {"cancelGen", 2}});
  });
  std::this_thread::sleep_for(300ms);
  // If the older read had ended by now, there would be nothing left to cancel.
  ASSERT_EQ(older.wait_for(0s), std::future_status::timeout) << "the read is too fast to cancel";
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (older.wait_for(10ms) == std::future_status::timeout &&
         std::chrono::steady_clock::now() < deadline) {
    // Generation 1 is below 2 and is cancelled, generation 2 is not. The command answers null
    // however often it is repeated.
    EXPECT_EQ(app->invoke("cancel_reads", {{"group", "left:files"}, {"belowGen", 2}}),
              (Json{{"ok", true}, {"result", nullptr}}));
  }
  // Past the deadline `get` would wait for the read's own end, and its count would fail this
  // comparison.
  EXPECT_EQ(older.get(), (Json{{"ok", false}, {"error", "READ_CANCELLED"}}));
  EXPECT_EQ(current.get(), (Json{{"ok", true}, {"result", 0}}));
}

}  // namespace
}  // namespace kendrivel
