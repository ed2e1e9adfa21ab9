// Counts of name searches taken from the names in memory against the statements' own counts on
// a real catalogue: whatever the words, the sources asked for, hidden files and the sources'
// state, the numbers are the statement's, and every change of the file rows after a first
// count is in the next one.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "persistence/filtered_files.h"
#include "persistence/listing_indexes.h"
#include "persistence/name_table.h"
#include "support/catalogue.h"

namespace kendrivel::persistence {
namespace {

using models::FilterCriteria;
using Counts = std::map<int64_t, int64_t>;

class NameCountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(build_listing_indexes(catalogue_.db()));
    shown_ = catalogue_.add_local_source("shown", "/s");
    other_ = catalogue_.add_local_source("other", "/o");
    catalogue_.exec("UPDATE sources SET sync_status = NULL WHERE id = ?1", other_);
    offline_ = catalogue_.add_remote_source("network", "offline", "dav://x");
    catalogue_.exec("UPDATE sources SET sync_status = 'disconnected' WHERE id = ?1", offline_);
    // Names at every density, case twins in several sources, hidden files, an offline source's
    // files and archive members that carry the same names.
    for (int i = 0; i < 200; ++i) {
      const int64_t source = i % 23 == 0 ? offline_ : i % 5 == 0 ? other_ : shown_;
      const int64_t id = catalogue_.add_file(
          source, fmt::format("/x/{}/{}{}{}.{}", i, i % 2 == 0 ? "Report" : "report",
                              i % 7 == 0 ? " draft " : " ", i % 60, i % 3 == 0 ? "pdf" : "txt"));
      if (i % 11 == 0) catalogue_.exec("UPDATE files SET is_hidden = 1 WHERE id = ?1", id);
    }
    const int64_t zip = catalogue_.add_file(shown_, "/s/report pack.zip");
    catalogue_.add_file(shown_, "/s/report pack.zip/report 1.txt", zip);
    catalogue_.add_file(shown_, "/s/\xC3\x84rger r_port.txt");
    catalogue_.add_file(other_, "/o/50% off.txt");
  }

  static FilterCriteria criteria(const std::string& text, std::vector<uint64_t> sources) {
    FilterCriteria criteria;
    criteria.search_text = text;
    criteria.source_ids = std::move(sources);
    return criteria;
  }

  template <typename Run>
  auto read(Run run) {
    auto result = catalogue_.db().with_reader(run);
    EXPECT_TRUE(result) << result.error().message();
    using Value = typename decltype(result)::value_type;
    return result ? std::move(*result) : Value{};
  }

  // The count and the counts per source, from the names in memory and from the statements
  // alone, must agree; answers whether the names in memory decided.
  bool expect_statement_counts(const FilterCriteria& asked, bool hidden) {
    const std::string what = fmt::format("\"{}\" in {} sources{}", asked.search_text.value_or(""),
                                         asked.source_ids.size(), hidden ? " with hidden" : "");
    auto count = count_filtered_files(asked, hidden);
    auto by_source = count_filtered_files_by_source(asked, hidden);
    EXPECT_TRUE(count && by_source) << what;
    if (!count || !by_source) return false;
    EXPECT_TRUE(count->name_count && by_source->name_count) << what;
    SqlStatement count_alone = *count;
    count_alone.name_count.reset();
    SqlStatement by_source_alone = *by_source;
    by_source_alone.name_count.reset();
    EXPECT_EQ(read([&](Connection& conn) { return run_filtered_count(conn, *count); }),
              read([&](Connection& conn) { return run_filtered_count(conn, count_alone); }))
        << what;
    EXPECT_EQ(
        read([&](Connection& conn) { return run_filtered_counts_by_source(conn, *by_source); }),
        read([&](Connection& conn) {
          return run_filtered_counts_by_source(conn, by_source_alone);
        }))
        << what;
    auto decided = read([&](Connection& conn) -> Result<bool> {
      auto parsed = parse_search_query(*asked.search_text);
      if (!parsed) return false;
      ASSIGN_OR_RETURN(auto counts,
                       count_matching_files(conn, std::get<SearchExpr>(*parsed),
                                            {shown_, other_, offline_}, hidden));
      return counts.has_value();
    });
    return decided;
  }

  void expect_statement_counts_everywhere(const std::string& text) {
    for (const bool hidden : {false, true}) {
      for (const auto& sources : {std::vector<uint64_t>{}, std::vector<uint64_t>{uint64_t(shown_)},
                                  std::vector<uint64_t>{uint64_t(other_), uint64_t(offline_)},
                                  std::vector<uint64_t>{uint64_t(shown_), 999}}) {
        EXPECT_TRUE(expect_statement_counts(criteria(text, sources), hidden)) << text;
      }
    }
  }

  testing::TestCatalogue catalogue_;
  int64_t shown_ = 0, other_ = 0, offline_ = 0;
};

TEST_F(NameCountsTest, CountsFromMemoryAreTheStatementsCounts) {
  for (const char* text : {"report", "REPORT", "draft", "r", "1", "re", "report OR 29",
                           "draft NOT 14", "NOT draft", "\"t 1\"", "pdf AND draft",
                           "\xC3\xA4rger", "\xC3\x84rger", "pack", "nothing"}) {
    expect_statement_counts_everywhere(text);
  }
  // A LIKE wildcard in the word is left to the statement, with the same answer.
  for (const char* text : {"50%", "r_port"}) {
    EXPECT_FALSE(expect_statement_counts(criteria(text, {}), false)) << text;
  }
}

// The test that chooses a folder's way stops counting once past its limit, and answers what the
// whole count would: every source, disconnected or not, hidden files and all, no archive member.
TEST_F(NameCountsTest, MoreFilesThanALimitIsTheWholeCountPastIt) {
  const struct {
    const char* text;
    const char* condition;  // the same on `name`
  } cases[] = {{"report", "name LIKE '%report%'"},
               {"draft", "name LIKE '%draft%'"},
               {"pdf OR txt", "(name LIKE '%pdf%' OR name LIKE '%txt%')"},
               {"report NOT pdf", "name LIKE '%report%' AND name NOT LIKE '%pdf%'"},
               {"kestrel", "name LIKE '%kestrel%'"}};
  for (const auto& [text, condition] : cases) {
    const int64_t files = read([&](Connection& conn) {
      return conn.query_row(
          fmt::format("SELECT COUNT(*) FROM files WHERE archive_id IS NULL AND {}", condition),
          int64_column);
    });
    auto parsed = parse_search_query(text);
    ASSERT_TRUE(parsed && std::holds_alternative<SearchExpr>(*parsed)) << text;
    const auto& expr = std::get<SearchExpr>(*parsed);
    auto past = [&](int64_t most) {
      return read([&](Connection& conn) { return more_matching_files_than(conn, expr, most); });
    };
    EXPECT_EQ(past(files - 1), std::optional<bool>(true)) << text;
    EXPECT_EQ(past(files), std::optional<bool>(false)) << text;
  }
}

TEST_F(NameCountsTest, EveryChangeOfTheRowsIsInTheNextCount) {
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"a file added", [&] { catalogue_.add_file(shown_, "/s/new/Report 1.txt"); }},
      {"a new name", [&] { catalogue_.add_file(other_, "/o/REPORT brand new.txt"); }},
      {"files removed", [&] { catalogue_.exec("DELETE FROM files WHERE name LIKE '%draft 7%'"); }},
      {"a rename", [&] {
         catalogue_.exec("UPDATE files SET name = 'renamed.txt' WHERE name = 'report 1.txt'");
       }},
      {"a rename to a known name", [&] {
         catalogue_.exec("UPDATE files SET name = 'Report 2.txt' WHERE name = 'renamed.txt'");
       }},
      {"hidden", [&] { catalogue_.exec("UPDATE files SET is_hidden = 1 WHERE name LIKE '%9.%'"); }},
      {"moved to another source",
       [&] { catalogue_.exec("UPDATE files SET source_id = ?1 WHERE name LIKE '%3.%'", other_); }},
      {"into an archive", [&] {
         catalogue_.exec("UPDATE files SET archive_id = (SELECT id FROM files WHERE name = "
                         "'report pack.zip') WHERE name LIKE '%draft 21%'");
       }},
      {"out of an archive", [&] { catalogue_.exec("UPDATE files SET archive_id = NULL"); }},
      {"a source disconnected", [&] {
         catalogue_.exec("UPDATE sources SET sync_status = 'disconnected' WHERE id = ?1", other_);
       }},
      {"a source removed", [&] { catalogue_.exec("DELETE FROM sources WHERE id = ?1", shown_); }},
  };
  for (const auto& [what, change] : changes) {
    change();
    for (const char* text : {"report", "draft", "2"}) {
      for (const bool hidden : {false, true}) {
        EXPECT_TRUE(expect_statement_counts(criteria(text, {}), hidden)) << what << ": " << text;
      }
    }
  }
}

// Past the few sources whose number a name's count holds beside it, and with names carried by
// several sources or by hidden and shown files at once, each source keeps its own files.
TEST_F(NameCountsTest, NamesOfManySourcesAreCountedForTheirOwnSources) {
  for (int i = 0; i < 70; ++i) {
    const int64_t source =
        catalogue_.add_local_source(fmt::format("many {}", i), fmt::format("/m{}", i));
    catalogue_.add_file(source, fmt::format("/m{}/kestrel {}.txt", i, i));
    if (i % 3 == 0) {
      const int64_t hidden = catalogue_.add_file(source, fmt::format("/m{}/h/kestrel {}.txt", i, i));
      catalogue_.exec("UPDATE files SET is_hidden = 1 WHERE id = ?1", hidden);
    }
    if (i % 4 == 0) catalogue_.add_file(source, fmt::format("/m{}/kestrel shared.txt", i));
  }
  for (const char* text : {"kestrel", "kestrel 6", "kestrel 69", "shared"}) {
    for (const bool hidden : {false, true}) {
      EXPECT_TRUE(expect_statement_counts(criteria(text, {}), hidden)) << text;
    }
  }
}

TEST_F(NameCountsTest, ACatalogueWithoutTheRowVersionIsCountedByItsStatement) {
  for (const char* drop : {"DROP TRIGGER file_rows_added", "DROP TRIGGER file_rows_removed",
                           "DROP TRIGGER file_rows_changed", "DROP TRIGGER file_rows_moved",
                           "DROP TABLE file_rows_version"}) {
    catalogue_.exec(drop);
  }
  EXPECT_FALSE(expect_statement_counts(criteria("report", {}), false));
  ASSERT_TRUE(build_listing_indexes(catalogue_.db()));
  EXPECT_TRUE(expect_statement_counts(criteria("report", {}), false));
}


// A catalogue of more names than one pass counts alone is counted in slices side by side: a
// word's names at the first and last name, on both sides of each border between slices, and
// everywhere in between are each counted once.
TEST(NameCountsInSlicesTest, ACountInSlicesIsTheStatementsCount) {
  testing::TestCatalogue catalogue;
  const int64_t shown = catalogue.add_local_source("shown", "/s");
  const int64_t other = catalogue.add_local_source("other", "/o");
  constexpr int kFiles = 600'000;
  // Names in number order; "qx" at the ends and around every border of two, three and four
  // slices, "gz" in every fourth name, hidden files and two sources.
  catalogue.exec(fmt::format(
      "WITH RECURSIVE n(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM n WHERE v + 1 < {0}) "
      "INSERT INTO files (source_id, name, extension, path, size, modified_at, parent_path, "
      "is_hidden) SELECT CASE WHEN v % 5 = 0 THEN ?2 ELSE ?1 END, name, 'txt', '/x/' || name, "
      "10, 100, '/x', v % 11 = 0 FROM (SELECT v, printf('n%07d', v) || CASE WHEN v % 4 = 0 "
      "THEN ' Gz' ELSE '' END || CASE WHEN v IN (0, {0} - 1) OR abs(v - {0} / 2) <= 1 OR "
      "abs(v - {0} / 3) <= 1 OR abs(v - 2 * {0} / 3) <= 1 OR abs(v - {0} / 4) <= 1 OR "
      "abs(v - 3 * {0} / 4) <= 1 THEN ' qx' ELSE '' END || '.txt' AS name FROM n)",
      kFiles), shown, other);
  ASSERT_TRUE(build_listing_indexes(catalogue.db()));
  const struct {
    const char* text;
    const char* condition;  // the same on `name`
  } cases[] = {{"gz", "name LIKE '%gz%'"},
               {"qx", "name LIKE '%qx%'"},
               {"GZ OR qx", "(name LIKE '%gz%' OR name LIKE '%qx%')"},
               {"qx AND gz", "name LIKE '%qx%' AND name LIKE '%gz%'"},
               {"gz NOT 5", "name LIKE '%gz%' AND name NOT LIKE '%5%'"},
               {"\"0 gz\"", "name LIKE '%0 gz%'"}};
  for (const auto& [text, condition] : cases) {
    for (const bool hidden : {false, true}) {
      auto counted = catalogue.db().with_reader([&](Connection& conn) -> Result<Counts> {
        ASSIGN_OR_RETURN(auto rows,
                         conn.query_rows(fmt::format("SELECT source_id, COUNT(*) FROM files "
                                                     "WHERE archive_id IS NULL AND (?1 OR "
                                                     "is_hidden = 0) AND {} GROUP BY source_id",
                                                     condition),
                                         [](const Row& row) {
                                           return std::pair(row.int64(0), row.int64(1));
                                         },
                                         hidden));
        return Counts(rows.begin(), rows.end());
      });
      ASSERT_TRUE(counted) << counted.error().message();
      auto parsed = parse_search_query(text);
      ASSERT_TRUE(parsed && std::holds_alternative<SearchExpr>(*parsed)) << text;
      auto from_memory = catalogue.db().with_reader([&](Connection& conn) {
        return count_matching_files(conn, std::get<SearchExpr>(*parsed), {shown, other}, hidden);
      });
      ASSERT_TRUE(from_memory) << from_memory.error().message();
      EXPECT_EQ(*from_memory, std::optional<Counts>(*counted)) << text << (hidden ? " with hidden" : "");
    }
  }
}

}  // namespace
}  // namespace kendrivel::persistence
