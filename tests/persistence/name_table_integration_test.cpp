// The distinct names in memory (and a rare word's names from the trigram index) against SQLite's
// own answer on a real catalogue: for every search text, the names visited are exactly the
// distinct names LIKE matches, folded, in NOCASE order, and the table declines what it cannot
// decide as LIKE does.
#include "persistence/name_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persistence/filter_query.h"
#include "persistence/listing_indexes.h"
#include "support/catalogue.h"

namespace kendrivel::persistence {
namespace {

using Names = std::vector<std::string>;

std::string folded(std::string text) {
  for (char& byte : text) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  return text;
}

SearchExpr parsed(const std::string& text) {
  auto parse = parse_search_query(text);
  EXPECT_TRUE(parse) << text;
  return std::move(std::get<SearchExpr>(*parse));
}

class NameTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(build_listing_indexes(catalogue_.db()));
    source_ = catalogue_.add_local_source("local", "/l");
    for (const char* name :
         {"Makefile", "makefile", "MAKEFILE.am", "test_main.py", "Test Plan.odt", "latest.tar.gz",
          "gz", "q", "Quarterly Q4.xlsx", "\xC3\x84rger.txt", "\xC3\xA4rger.txt", "stra\xC3\x9F" "e.md",
          "2024-05-01 export.csv", "a%b.txt", "a_b.txt", "[x]", "~tmp", "Zed", "zed copy",
          "_build", "`tick", "\xE2\x82\xAC rates.txt", "\xF0\x9F\x93\x81 box"}) {
      catalogue_.add_file(source_, std::string("/l/") + name);
    }
  }

  // The names LIKE matches, as SQLite answers them.
  Names expected(const std::string& text, bool descending) {
    std::vector<std::string> parameters;
    const std::string condition = query_expr_to_sql(parsed(text), parameters);
    std::string sql = "SELECT f.name FROM file_names f WHERE " + condition +
                      " ORDER BY f.name COLLATE NOCASE " + (descending ? "DESC" : "ASC");
    Names names;
    auto rows = catalogue_.db().with_reader([&](Connection& conn) -> Result<Names> {
      ASSIGN_OR_RETURN(auto statement, conn.prepare(sql));
      for (size_t i = 0; i < parameters.size(); ++i) {
        RETURN_IF_ERROR(statement.bind(static_cast<int>(i) + 1, parameters[i]));
      }
      return Connection::collect_rows(statement, text_column);
    });
    EXPECT_TRUE(rows) << rows.error().message();
    for (const std::string& name : *rows) {
      if (names.empty() || names.back() != folded(name)) names.push_back(folded(name));
    }
    return names;
  }

  // The names visited, at most `most`; nullopt when the table declined.
  std::optional<Names> visited(const std::string& text, bool descending, size_t most = 1000) {
    Names names;
    auto decided = catalogue_.db().with_reader([&](Connection& conn) {
      return visit_matching_names(conn, parsed(text), descending,
                                  [&](std::string_view name) -> Result<bool> {
                                    names.emplace_back(name);
                                    return names.size() < most;
                                  });
    });
    EXPECT_TRUE(decided) << decided.error().message();
    if (!decided || !*decided) return std::nullopt;
    return names;
  }

  testing::TestCatalogue catalogue_;
  int64_t source_ = 0;
};

// The names added since the table was loaded are tested one by one; a load sorts them all, by
// their first byte (a letter with its upper case) and then the rest.
TEST_F(NameTableTest, VisitsTheNamesLikeMatchesInNameOrder) {
  for (const bool loaded : {false, true}) {
    if (loaded) {
      ASSERT_TRUE(catalogue_.db().with_reader([](Connection& conn) { return load_name_table(conn); }));
    }
    for (const char* text :
         {"make", "MAKEFILE", "q", "gz", "te", "t", "test OR gz", "file NOT am", "NOT e",
          "\"Plan.odt\"", "\xC3\xA4rger", "\xC3\x84rger", "2024", "[", "~", "zed copy", "absent",
          "e AND (tar OR py)", "\"\"", "b", "\xE2\x82\xAC", "o"}) {
      for (const bool descending : {false, true}) {
        const auto names = visited(text, descending);
        ASSERT_TRUE(names) << text;
        EXPECT_EQ(*names, expected(text, descending))
            << text << (descending ? " descending" : "") << (loaded ? " loaded" : "");
      }
    }
  }
}

TEST_F(NameTableTest, StopsWhereTheVisitAsksAndSeesLaterNames) {
  EXPECT_EQ(visited("e", false, 2), (Names{"2024-05-01 export.csv", "latest.tar.gz"}));
  EXPECT_EQ(visited("late", false), (Names{"latest.tar.gz"}));
  catalogue_.add_file(source_, "/l/A Later one.txt");
  catalogue_.add_file(source_, "/l/late/LATEST.TAR.GZ");
  EXPECT_EQ(visited("late", false), (Names{"a later one.txt", "latest.tar.gz"}));
  EXPECT_EQ(visited("late", true), (Names{"latest.tar.gz", "a later one.txt"}));
}

// The names are read in blocks of bytes: words that begin in one block and end in the next,
// names longer than several blocks that hold a word in more than one, a word's first three and
// last bytes in a name without the bytes between, and the names' last bytes are each found as
// LIKE finds them. Words of three letters or more are joined by OR to one that no name holds, so
// that they are not answered by the trigram index.
TEST_F(NameTableTest, FindsWordsWhereverTheyLieInTheNamesBytes) {
  uint32_t random = 7;
  for (int i = 0; i < 600; ++i) {
    std::string name;
    const int length = (i * 53) % 1400 + 1;
    for (int k = 0; k < length; ++k) {
      random = random * 1103515245 + 12345;
      name.push_back("abcdA"[(random >> 16) % 5]);
    }
    catalogue_.add_file(source_, "/l/n/" + std::to_string(i) + "/" + name);
  }
  // Sorted, as the names are once loaded (names added since are tested one by one).
  auto loaded = catalogue_.db().with_reader([](Connection& conn) { return load_name_table(conn); });
  ASSERT_TRUE(loaded) << loaded.error().message();
  for (const char* text :
       {"a", "ab", "AD", "abc OR zzz", "abcd OR zzzz", "abcda OR zzzzz", "bcdabcda OR zzzzzzzz",
        "dcba OR abcd", "cc OR dd", "ab AND dc", "ab NOT cc", "aaaaaa OR zzzzzz"}) {
    for (const bool descending : {false, true}) {
      const auto names = visited(text, descending, 100'000);
      ASSERT_TRUE(names) << text;
      EXPECT_EQ(*names, expected(text, descending)) << text << (descending ? " descending" : "");
    }
  }
}

TEST_F(NameTableTest, DeclinesWhatOnlyLikeCanDecide) {
  // LIKE wildcards in a word, bytes that are not UTF-8 in a catalogue's name (where every name
  // is scanned: a word too short for the trigram index, or one that many names hold).
  EXPECT_FALSE(visited("a%b", false));
  EXPECT_FALSE(visited("a_b", false));
  catalogue_.add_file(source_, "/l/bad\xFE.txt");
  EXPECT_FALSE(visited("ma", false));
}

}  // namespace
}  // namespace kendrivel::persistence
