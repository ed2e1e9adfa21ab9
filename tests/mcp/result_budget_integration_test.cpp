// MCP results on a catalogue of 10,000 files stay within what an assistant can take in one
// result: the largest listings are cut at a page boundary, and paging visits every file once.
#include <gtest/gtest.h>

#include <set>

#include "mcp/tool_server.h"
#include "support/catalogue.h"

namespace kendrivel::mcp {
namespace {

constexpr int kFiles = 10'000;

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
  JsonValue call(const std::string& tool, const JsonValue& arguments, size_t& bytes) {
    // As the arguments arrive from a client: numbers read from text.
    auto result =
        tools.call_tool({{"name", tool}, {"arguments", JsonValue::parse(arguments.dump())}});
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    if (!result) return nullptr;
    EXPECT_EQ((*result)["isError"], false) << (*result)["content"][0]["text"];
    const std::string& text = (*result)["content"][0]["text"].get_ref<const std::string&>();
    bytes = text.size();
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
       }) {
    std::set<int64_t> seen;
    size_t largest = 0, pages = 0, total = 0;
    JsonValue arguments = listing.arguments;
    for (uint64_t offset = 0;;) {
      arguments["offset"] = offset;
      size_t bytes = 0;
      JsonValue page = call(listing.tool, arguments, bytes);
      ASSERT_TRUE(page.is_object());
      largest = std::max(largest, bytes);
      total += bytes;
      ++pages;
      EXPECT_LE(bytes, kMaxResultBytes) << listing.arguments;
      for (const auto& record : page[listing.records]) {
        EXPECT_TRUE(seen.insert(record["id"].get<int64_t>()).second) << record["id"];
      }
      if (!page["has_more"].get<bool>()) {
        EXPECT_TRUE(page["next_offset"].is_null());
        break;
      }
      ASSERT_EQ(page["next_offset"], offset + page[listing.records].size());
      EXPECT_NE(page["note"].get<std::string>().find(fmt::format("offset {}", page["next_offset"].get<uint64_t>())),
                std::string::npos);
      offset = page["next_offset"].get<uint64_t>();
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kFiles)) << listing.arguments;
    std::cout << listing.tool << " " << listing.arguments.dump() << ": " << pages
              << " pages, largest " << largest << " bytes, all pages " << total << " bytes\n";
  }
}

}  // namespace
}  // namespace kendrivel::mcp
