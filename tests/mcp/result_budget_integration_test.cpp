// MCP results on a catalogue of 10,000 files stay within what an assistant can take in one
// result: the largest listings are cut at a page boundary, and paging visits every file once.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "mcp/tool_server.h"
#include "search/backend.h"
#include "support/catalogue.h"

namespace kendrivel::mcp {
namespace {

constexpr int kFiles = 10'000;

// A content index that holds `count` hits, each with a snippet as long as real ones, newest
// first, and answers at most the hits asked for, as the real one does. With `tied`, every hit has
// one time and one size, and the index lists them in an order of its own, not by path.
class FixedHits : public search::SearchBackend {
 public:
  FixedHits(std::string root, int count, bool tied = false) {
    for (int i = 0; i < count; ++i) {
      models::ContentSearchMatch match;
      match.path = fmt::format("{}/minutes-{:04}.txt", root, tied ? (i * 7919) % count : i);
      match.match_type = models::MatchType::kContent;
      match.modified_at = tied ? 1'700'000'000 : 1'700'000'000 - i;
      match.size = tied ? 10 : static_cast<uint64_t>(i);
      match.snippet = std::string(400, 'x');
      hits_.push_back(std::move(match));
    }
  }
  Status register_source(std::string_view, std::string_view) override { return {}; }
  Status remove_source(std::string_view) override { return {}; }
  void paths_changed(std::string_view, const std::vector<std::string>&, bool) override {}
  Result<search::ContentSearchMatches> search(std::string_view,
                                              const search::SearchOptions& options) override {
    const size_t count = std::min<size_t>(options.max_results, hits_.size());
    return search::ContentSearchMatches(hits_.begin(),
                                        hits_.begin() + static_cast<std::ptrdiff_t>(count));
  }
  Result<search::SearchHealth> health() override { return search::SearchHealth{}; }

 private:
  search::ContentSearchMatches hits_;
};

class McpResultBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = catalogue.add_local_source("Big", kRoot);
    // Names as long as real ones, all in one folder: the widest level a browse can meet.
    catalogue.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
        "INSERT INTO files (source_id, name, extension, path, size, modified_at, parent_path) "
        "SELECT ?1, printf('quarterly-report-%05d-final-version.pdf', i), 'pdf', "
        "?3 || printf('/quarterly-report-%05d-final-version.pdf', i), i, 100, ?3 FROM n",
        source, kFiles, std::string(kRoot));
  }

  // The tool's reply text; the test fails on a protocol error or a tool error.
  JsonValue call(const std::string& tool, const JsonValue& arguments, size_t& tokens) {
    return call_on(tools, tool, arguments, tokens);
  }
  static JsonValue call_on(McpToolServer& server, const std::string& tool,
                           const JsonValue& arguments, size_t& tokens) {
    // As the arguments arrive from a client: numbers read from text.
    auto result =
        server.call_tool({{"name", tool}, {"arguments", JsonValue::parse(arguments.dump())}});
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    if (!result) return nullptr;
    EXPECT_EQ((*result)["isError"], false) << (*result)["content"][0]["text"];
    const std::string& text = (*result)["content"][0]["text"].get_ref<const std::string&>();
    // The whole result, as the client reads it: the text and the structured content.
    tokens = token_bound(result->dump());
    auto value = JsonValue::parse(text);
    EXPECT_EQ((*result)["structuredContent"], value);
    return value;
  }

  static constexpr std::string_view kRoot = "/data/big";
  testing::TestCatalogue catalogue;
  int64_t source = 0;
  McpToolServer tools{{catalogue.db(), {}, {}, "1"}};
};

TEST_F(McpResultBudgetTest, ListingsArePagedWithinTheBudget) {
  struct Listing {
    std::string tool;
    JsonValue arguments;
    const char* records;
  };
  for (const Listing& listing : std::vector<Listing>{
           {"search", {{"limit", 500}}, "records"},
           {"search", {{"query", "report"}, {"limit", 500}, {"sort_by", "size"}}, "records"},
           {"browse", {{"source_id", source}, {"folder_path", "/"}}, "files"},
           // Every file has one time: the ties are cut by the id.
           {"search", {{"limit", 500}, {"sort_by", "date_modified"}, {"sort_dir", "desc"}}, "records"},
           {"browse", {{"source_id", source}, {"folder_path", "/"}, {"sort_by", "date_modified"}},
            "files"},
       }) {
    std::set<int64_t> seen;
    size_t largest = 0, pages = 0, total = 0;
    JsonValue arguments = listing.arguments;
    for (uint64_t offset = 0;;) {
      arguments["offset"] = offset;
      size_t tokens = 0;
      JsonValue page = call(listing.tool, arguments, tokens);
      ASSERT_TRUE(page.is_object());
      largest = std::max(largest, tokens);
      total += tokens;
      ++pages;
      EXPECT_LE(tokens, kMaxResultTokens) << listing.arguments;
      for (const auto& record : page[listing.records]) {
        EXPECT_TRUE(seen.insert(record["id"].get<int64_t>()).second) << record["id"];
      }
      if (!page["has_more"].get<bool>()) {
        EXPECT_TRUE(page["next_offset"].is_null());
        break;
      }
      ASSERT_EQ(page["next_offset"], offset + page[listing.records].size());
      EXPECT_NE(page["note"].get<std::string>().find(
                    fmt::format("offset {}", page["next_offset"].get<uint64_t>())),
                std::string::npos);
      offset = page["next_offset"].get<uint64_t>();
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kFiles)) << listing.arguments;
    std::cout << listing.tool << " " << listing.arguments.dump() << ": " << pages
              << " pages, largest " << largest << " tokens, all pages " << total << " tokens\n";
  }
}

// Tags and extensions by the thousand: the vocabulary comes in pages within the budget, in its
// one order (tags, then labels, then extensions), each facet once.
TEST_F(McpResultBudgetTest, FacetsArePagedWithinTheBudget) {
  catalogue.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
      "INSERT INTO tags (name, created_at) SELECT printf('project-%05d-archive-2026', i), 1 FROM "
      "n");
  catalogue.exec("UPDATE files SET extension = printf('x%05d', id) WHERE id <= 3000");
  size_t tokens = 0;
  JsonValue arguments = JsonValue::object();
  JsonValue whole{{"tags", JsonValue::array()},
                  {"labels", JsonValue::array()},
                  {"extensions", JsonValue::array()}};
  size_t pages = 0, largest = 0;
  for (;;) {
    JsonValue page = call("list_facets", arguments, tokens);
    ASSERT_TRUE(page.is_object());
    ++pages;
    largest = std::max(largest, tokens);
    EXPECT_LE(tokens, kMaxResultTokens);
    size_t facets = 0;
    for (const char* list : {"tags", "labels", "extensions"}) {
      for (const auto& facet : page[list]) whole[list].push_back(facet);
      facets += page[list].size();
    }
    if (!page["has_more"].get<bool>()) {
      EXPECT_TRUE(page["next_offset"].is_null());
      break;
    }
    ASSERT_GT(facets, 0u);
    ASSERT_EQ(page["next_offset"], arguments.value("offset", uint64_t{0}) + facets);
    arguments["offset"] = page["next_offset"];
  }
  EXPECT_GT(pages, 3u);
  ASSERT_EQ(whole["tags"].size(), 4000u);
  EXPECT_EQ(whole["tags"][0]["name"], "project-00001-archive-2026");
  EXPECT_EQ(whole["tags"][3999]["name"], "project-04000-archive-2026");
  EXPECT_EQ(whole["labels"].size(), 5u);         // the labels every catalogue starts with
  ASSERT_EQ(whole["extensions"].size(), 3001u);  // and "pdf"
  EXPECT_EQ(whole["extensions"][0], "pdf");
  EXPECT_EQ(whole["extensions"][3000], "x03000");

  // An offset past the end is an empty last page.
  JsonValue beyond = call("list_facets", {{"offset", 1'000'000}}, tokens);
  EXPECT_EQ(beyond.dump(),
            R"({"extensions":[],"has_more":false,"labels":[],"next_offset":null,"tags":[]})");
  std::cout << "list_facets: " << pages << " pages, largest " << largest << " tokens\n";
}

// Content hits page like the listings, up to the first 1000 hits of a query.
TEST_F(McpResultBudgetTest, ContentHitsArePagedWithinTheBudget) {
  McpToolServer content{
      {catalogue.db(),
       search::SearchOrchestrator(std::make_shared<FixedHits>(std::string(kRoot), 1500)),
       {},
       "1"}};
  std::vector<std::string> seen;
  JsonValue arguments{{"mode", "content"}, {"query", "minutes"}, {"max_results", 200}};
  size_t tokens = 0, pages = 0, largest = 0;
  for (;;) {
    JsonValue page = call_on(content, "search", arguments, tokens);
    ASSERT_TRUE(page.is_object());
    ++pages;
    largest = std::max(largest, tokens);
    EXPECT_LE(tokens, kMaxResultTokens);
    for (const auto& hit : page["hits"]) seen.push_back(hit["path"]);
    if (!page["has_more"].get<bool>()) {
      EXPECT_TRUE(page["next_offset"].is_null());
      break;
    }
    ASSERT_EQ(page["next_offset"], arguments.value("offset", uint64_t{0}) + page["hits"].size());
    arguments["offset"] = page["next_offset"];
  }
  // Newest first, each once, up to the window's end.
  ASSERT_EQ(seen.size(), 1000u);
  for (size_t i = 0; i < seen.size(); ++i) {
    ASSERT_EQ(seen[i], fmt::format("{}/minutes-{:04}.txt", kRoot, i)) << i;
  }
  EXPECT_GT(pages, 5u);  // 200 hits of this size do not fit in one result

  // Hits that tie on every sort key still page once each, in the order of their paths.
  McpToolServer tied{
      {catalogue.db(),
       search::SearchOrchestrator(std::make_shared<FixedHits>(std::string(kRoot), 1000, true)),
       {},
       "1"}};
  for (const char* sort : {"date_modified", "size", "name"}) {
    std::vector<std::string> paths;
    JsonValue ask{{"mode", "content"}, {"query", "minutes"}, {"max_results", 50}, {"sort_by", sort}};
    for (;;) {
      JsonValue page = call_on(tied, "search", ask, tokens);
      ASSERT_TRUE(page.is_object());
      for (const auto& hit : page["hits"]) paths.push_back(hit["path"]);
      if (!page["has_more"].get<bool>()) break;
      ask["offset"] = page["next_offset"];
    }
    ASSERT_EQ(paths.size(), 1000u) << sort;
    // Sorted by name, the names tie only where the paths do: the same order.
    EXPECT_TRUE(std::ranges::is_sorted(paths)) << sort;
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 1000u) << sort;
  }

  // As a client sends it: the number read from text.
  auto beyond = content.call_tool(JsonValue::parse(
      R"({"name": "search", "arguments": {"mode": "content", "query": "minutes", "offset": 1000}})"));
  ASSERT_TRUE(beyond);
  EXPECT_EQ((*beyond)["isError"], true);
  EXPECT_EQ((*beyond)["content"][0]["text"],
            "Content search pages reach the first 1000 hits; offset 1000 is beyond them. Narrow "
            "the query to see later hits.");
  std::cout << "content search: " << pages << " pages, largest " << largest << " tokens\n";
}

}  // namespace
}  // namespace kendrivel::mcp
