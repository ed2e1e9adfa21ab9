/*
 * Checks the SQL text and the parameter list built from filter criteria, without opening a
 * database. JSON criteria go through build_filter_where, which yields clauses and their
 * parameters; the count, per-source and page builders wrap these into whole statements. Because
 * the placeholders are positional, the order of clauses and the order of parameters must change
 * together, and the tests compare both. A statement comes as a plain form and, where the search
 * text allows it, an indexed form narrowed by trigrams.
 */
#include "persistence/filter_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kendrivel::persistence {
namespace {

using models::FilterCriteria;
using models::SortColumn;
using models::SortDirection;
using Strings = std::vector<std::string>;

// Uses EXPECT rather than ASSERT because a fatal assertion can only return from a void function.
// Criteria that don't convert are reported and replaced by empty ones, so the test goes on.
FilterCriteria criteria_of(std::string_view json) {
  auto criteria = FilterCriteria::from_value(Json::parse(json));
  EXPECT_TRUE(criteria) << json;
  return criteria.value_or(FilterCriteria{});
}

// The clauses after the three fixed ones of a listing without hidden files.
Strings own_clauses(const FilterSql& filter) {
  // Valid only for filters built with hidden files left out. With hidden files shown there are two
  // fixed clauses, so this would drop a clause under test, or step past the end when there is
  // none.
  return Strings(filter.clauses.begin() + 3, filter.clauses.end());
}

// The NULL test is needed because in SQL NULL != 'disconnected' gives NULL, not true, and WHERE
// would then drop sources without a status.
const std::string kConnected = "(s.sync_status IS NULL OR s.sync_status != 'disconnected')";

TEST(FilterQuery, EmptyCriteriaKeepOnlyTheFixedClauses) {
  auto hidden_out = build_filter_where(FilterCriteria{}, false);
  ASSERT_TRUE(hidden_out);
  EXPECT_EQ(hidden_out->clauses, (Strings{kConnected, "f.archive_id IS NULL", "f.is_hidden = 0"}));
  EXPECT_TRUE(hidden_out->parameters.empty());

  // An empty prefix list and a search text of blanks count as not set. Asking for hidden files
  // removes the is_hidden clause rather than adding one.
  auto with_hidden =
      build_filter_where(criteria_of(R"({"pathPrefixes":[],"searchText":" \t"})"), true);
  ASSERT_TRUE(with_hidden);
  EXPECT_EQ(with_hidden->clauses, (Strings{kConnected, "f.archive_id IS NULL"}));
  EXPECT_TRUE(with_hidden->parameters.empty());
}

TEST(FilterQuery, EveryMemberInClauseOrderWithItsParameters) {
  // The members are given in another order than the clauses come out, and contentSearchQuery must
  // leave no trace in either list.
  auto filter = build_filter_where(criteria_of(R"({
        "pathPrefixes": ["/a_b", "/50%"],
        "colorLabelFilter": {"kind": "specific", "labelIds": [-2, 5]},
        "tagFilter": {"tagIds": [4, 9, 4], "mode": "and"},
        "searchText": "report OR \"q1 budget\" NOT old",
        "dateRange": {"preset": "custom_range", "startDate": -10, "endDate": 20},
        "typeFilters": ["PDF", "\u00C9T\u00C9"],
        "sourceIds": [7, 3],
        "contentSearchQuery": "ignored here"})"),
                                   false);
  ASSERT_TRUE(filter);
  // AND NOT binds tighter than OR, so the search reads as report OR ("q1 budget" NOT old). The
  // repeated tag 4 keeps its placeholder, but the count compares with 2, the distinct tags;
  // comparing with 3 would match no file.
  EXPECT_EQ(own_clauses(*filter),
            (Strings{
                "f.source_id IN (?, ?)",
                "LOWER(f.extension) IN (?, ?)",
                "f.modified_at BETWEEN ? AND ?",
                "((f.name LIKE ?) OR ((f.name LIKE ?) AND NOT (f.name LIKE ?)))",
                "f.id IN (SELECT file_id FROM file_tags WHERE tag_id IN (?, ?, ?) GROUP BY file_id "
                "HAVING COUNT(DISTINCT tag_id) = 2)",
                "f.id IN (SELECT file_id FROM file_color_labels WHERE color_label_id IN (?, ?))",
                "((f.path >= ? AND f.path < ? AND (f.path = ? OR f.path >= ?)) OR (f.path >= ? AND "
                "f.path < ? AND (f.path = ? OR f.path >= ?)))",
            }));
  // For the prefix /a_b the range runs from /a_b up to /a_b0, as 0 is the character after the
  // slash, which shuts out /a_b2. /a_b.txt lies inside the range because a dot sorts before the
  // slash, so the path must also equal /a_b or be at least /a_b/. No LIKE is involved, so _ and %
  // in a prefix stand for themselves.
  EXPECT_EQ(filter->parameters, (Strings{"7",     "3",    "pdf",      "\u00E9t\u00E9",
                                         "-10",   "20",   "%report%", "%q1 budget%",
                                         "%old%", "4",    "9",        "4",
                                         "-2",    "5",    "/a_b",     "/a_b0",
                                         "/a_b",  "/a_b/", "/50%",    "/50%0",
                                         "/50%",  "/50%/"}));
}

TEST(FilterQuery, DatesTagsAndLabelsThatAddNothingOrAFixedCondition) {
  struct Case {
    const char* criteria;
    Strings clauses;
    Strings parameters;
  };
  // A preset other than custom_range ignores startDate and endDate, and a custom range with one
  // end missing adds no clause. Empty tag or label lists mean no restriction, not a filter that
  // matches nothing.
  const Case cases[] = {
      {R"({"dateRange":{"preset":"last7_days","startDate":1,"endDate":2}})",
       {"f.modified_at >= strftime('%s', 'now', '-7 days')"},
       {}},
      {R"({"dateRange":{"preset":"this_month"}})",
       {"f.modified_at >= strftime('%s', 'now', 'start of month')"},
       {}},
      {R"({"dateRange":{"preset":"custom_range","startDate":1}})", {}, {}},
      {R"({"tagFilter":{"tagIds":[],"mode":"and"}})", {}, {}},
      {R"({"tagFilter":{"tagIds":[4,9],"mode":"or"}})",
       {"f.id IN (SELECT file_id FROM file_tags WHERE tag_id IN (?, ?))"},
       {"4", "9"}},
      {R"({"colorLabelFilter":{"kind":"specific","labelIds":[]}})", {}, {}},
      {R"({"colorLabelFilter":{"kind":"any"}})",
       {"f.id IN (SELECT file_id FROM file_color_labels)"},
       {}},
      {R"({"colorLabelFilter":{"kind":"none"}})",
       {"f.id NOT IN (SELECT file_id FROM file_color_labels)"},
       {}},
  };
  for (const Case& c : cases) {
    auto filter = build_filter_where(criteria_of(c.criteria), false);
    ASSERT_TRUE(filter) << c.criteria;
    EXPECT_EQ(own_clauses(*filter), c.clauses) << c.criteria;
    EXPECT_EQ(filter->parameters, c.parameters) << c.criteria;
  }
}

TEST(FilterQuery, DatePresetConditions) {
  using models::DatePreset;
  const std::pair<DatePreset, const char*> cases[] = {
      {DatePreset::kLast14Days, "'-14 days'"},   {DatePreset::kLast30Days, "'-30 days'"},
      {DatePreset::kLastMonth, "'-1 month'"},    {DatePreset::kLast3Months, "'-3 months'"},
      {DatePreset::kLast6Months, "'-6 months'"}, {DatePreset::kLastYear, "'-1 year'"},
  };
  // The condition comes without a table alias; the clauses built by build_filter_where carry the
  // same text with "f." in front.
  for (const auto& [preset, modifier] : cases) {
    EXPECT_EQ(date_preset_condition(preset),
              fmt::format("modified_at >= strftime('%s', 'now', {})", modifier));
  }
  // A custom range has no start relative to now, so there is no fixed condition for it.
  EXPECT_EQ(date_preset_condition(DatePreset::kCustomRange), std::nullopt);
}

TEST(FilterQuery, SearchTextThatDoesNotParseFailsTheBuild) {
  const std::pair<const char*, const char*> cases[] = {
      {"a AND", "INVALID_QUERY:Incomplete query"},
      {"(a", "INVALID_QUERY:Unbalanced parenthesis"},
      {"()", "INVALID_QUERY:Empty group"},
      {"\"a", "INVALID_QUERY:Unterminated quote"},
      {"((((((((((((((((((a))))))))))))))))))", "INVALID_QUERY:Query too complex"},
  };
  for (const auto& [text, message] : cases) {
    // The source filter is fine by itself; a bad search text still fails the whole build instead
    // of being dropped, which would widen the result to every file of the source.
    FilterCriteria criteria;
    criteria.source_ids = {1};
    criteria.search_text = text;
    auto filter = build_filter_where(criteria, false);
    ASSERT_FALSE(filter) << text;
    EXPECT_EQ(filter.error().message(), message);
    // The three statement builders must pass the parse error on with its message unchanged.
    auto count = count_filtered_files(criteria, false);
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message(), message);
    auto per_source = count_filtered_files_by_source(criteria, true);
    ASSERT_FALSE(per_source);
    EXPECT_EQ(per_source.error().message(), message);
    auto page =
        query_filtered_files(criteria, 10, 0, SortColumn::kName, SortDirection::kAsc, false);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message(), message);
  }
}

TEST(FilterQuery, SearchExpressionCompilesLeftToRight) {
  auto parsed = parse_search_query("(a OR \"b  c\") NOT (d e) 50%_");
  ASSERT_TRUE(parsed && std::holds_alternative<SearchExpr>(*parsed));
  // A value already in the list shows that compiling appends. Earlier clauses have put their
  // parameters there, and clearing them would shift the placeholders.
  Strings parameters{"earlier"};
  // Words side by side mean AND, and operators of equal rank group from the left: first (a OR "b
  // c") AND NOT (d e), then AND with the last word.
  EXPECT_EQ(query_expr_to_sql(std::get<SearchExpr>(*parsed), parameters),
            "((((f.name LIKE ?) OR (f.name LIKE ?)) AND NOT ((f.name LIKE ?) AND (f.name LIKE ?))) "
            "AND (f.name LIKE ?))");
  // A quoted phrase keeps both of its spaces. The % and _ typed by the user are not escaped, so in
  // %50%_% they still act as wildcards.
  EXPECT_EQ(parameters, (Strings{"earlier", "%a%", "%b  c%", "%d%", "%e%", "%50%_%"}));
}

TEST(FilterQuery, Statements) {
  FilterCriteria criteria;
  criteria.source_ids = {5};
  const std::string where = "WHERE " + kConnected +
                            " AND f.archive_id IS NULL AND f.is_hidden = 0 AND f.source_id IN (?)";
  // The join is needed even for a bare count, since the fixed clause on sync_status reads from
  // sources.
  const std::string from = " FROM files f INNER JOIN sources s ON f.source_id = s.id ";

  auto count = count_filtered_files(criteria, false);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->plain.sql, "SELECT COUNT(*)" + from + where);
  EXPECT_EQ(count->plain.parameters, Strings{"5"});

  auto per_source = count_filtered_files_by_source(criteria, false);
  ASSERT_TRUE(per_source);
  EXPECT_EQ(per_source->plain.sql,
            "SELECT f.source_id, COUNT(*)" + from + where + " GROUP BY f.source_id");

  const std::string columns =
      "SELECT f.id, f.source_id, f.name, f.extension, f.path, f.size, f.modified_at, "
      "f.archive_id, f.archive_path, f.remote_id, f.mime_type, f.is_bundle";
  auto page =
      query_filtered_files(criteria, 100, 200, SortColumn::kSize, SortDirection::kDesc, false);
  ASSERT_TRUE(page);
  // Limit and offset are written into the text as numbers, so the parameter list stays the same as
  // for the count. The row id at the end of the order settles ties between equal sizes, so that
  // rows don't move between pages.
  EXPECT_EQ(page->plain.sql,
            columns + from + where + " ORDER BY f.size DESC, f.id DESC LIMIT 100 OFFSET 200");
  EXPECT_EQ(page->plain.parameters, Strings{"5"});

  // Without a limit and an offset the statement ends after the order and returns all matching
  // rows.
  auto unpaged = query_filtered_files(criteria, std::nullopt, std::nullopt, SortColumn::kName,
                                      SortDirection::kAsc, false);
  ASSERT_TRUE(unpaged);
  EXPECT_EQ(unpaged->plain.sql,
            columns + from + where + " ORDER BY f.name COLLATE NOCASE ASC, f.id ASC");

  // SQLite takes LIMIT and OFFSET as signed 64-bit numbers.
  auto huge = query_filtered_files(criteria, UINT64_MAX, UINT64_MAX, SortColumn::kName,
                                   SortDirection::kAsc, false);
  ASSERT_TRUE(huge);
  // 18446744073709551615 is brought down to 2^63 - 1, the largest value SQLite holds as an
  // integer; a larger literal would be read as a floating-point number.
  EXPECT_TRUE(huge->plain.sql.ends_with(" LIMIT 9223372036854775807 OFFSET 9223372036854775807"));
}

// A word with LIKE's wildcards is narrowed by the trigrams of its longest run between them, which
// every name it matches holds; a word without such a run of three characters is not narrowed.
TEST(FilterQuery, WildcardWordsAreNarrowedByTheirLongestRun) {
  // IMG_1234 splits at the wildcard into IMG and 1234; the longer run gives 123 and 234. In
  // "50%off" the run "50" is too short for a trigram, so "off" is used, and a_b%c has only runs of
  // one character.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"IMG_1234", "\"123\" AND \"234\""},
      {"file_0123457", "\"012\" AND \"123\" AND \"234\" AND \"345\" AND \"457\""},
      {"50%off", "\"off\""},
      {"a_b%c", std::nullopt},
      {"_", std::nullopt},
  };
  for (const auto& [text, trigrams] : cases) {
    FilterCriteria criteria;
    criteria.search_text = text;
    auto count = count_filtered_files(criteria, false);
    ASSERT_TRUE(count) << text;
    // A missing indexed statement counts as empty text, so the branch for words without trigrams
    // passes whether there is no such statement or it has no MATCH.
    const std::string sql = count->indexed ? count->indexed->sql : std::string();
    // Mixing a stored list with a temporary one makes the conditional yield a temporary copy,
    // which the const reference keeps alive to the end of the loop body.
    const auto& parameters = count->indexed ? count->indexed->parameters : Strings{};
    if (trigrams) {
      EXPECT_NE(sql.find("file_name_trigrams MATCH ?"), std::string::npos) << text;
      // The trigrams are bound as one parameter, quoted and joined with AND, so the entry must
      // equal the whole expression.
      EXPECT_NE(std::find(parameters.begin(), parameters.end(), *trigrams), parameters.end())
          << text;
    } else {
      EXPECT_EQ(sql.find("file_name_trigrams MATCH ?"), std::string::npos) << text;
    }
    // The word itself still decides, wildcards and all.
    const auto& plain = count->plain.parameters;
    // The trigrams alone would let too much through: a name holding 123 and 234 apart has both.
    // The full pattern therefore has to stay among the parameters.
    EXPECT_NE(std::find(plain.begin(), plain.end(), fmt::format("%{}%", text)), plain.end())
        << text;
  }
}

TEST(FilterQuery, OrderByEndsWithTheRowId) {
  // Without an alias the id is still written files.id. Inside this subquery a bare id would mean
  // cl.id, and the comparison would no longer refer to the outer file.
  const std::string label =
      "(SELECT cl.sort_order FROM file_color_labels fcl JOIN color_labels cl ON cl.id = "
      "fcl.color_label_id WHERE fcl.file_id = ";
  struct Case {
    SortColumn column;
    SortDirection direction;
    const char* alias;
    std::string expected;
  };
  // For plain columns the row id follows the sort direction. For labels the direction applies to
  // the label alone, and name and id stay ascending. A file without a label gives NULL, which
  // SQLite would put first when ascending, so NULLS LAST keeps such files at the end both ways.
  const Case cases[] = {
      {SortColumn::kName, SortDirection::kAsc, "f", "f.name COLLATE NOCASE ASC, f.id ASC"},
      {SortColumn::kName, SortDirection::kDesc, "", "name COLLATE NOCASE DESC, files.id DESC"},
      {SortColumn::kSize, SortDirection::kAsc, "", "size ASC, files.id ASC"},
      {SortColumn::kModifiedAt, SortDirection::kDesc, "f", "f.modified_at DESC, f.id DESC"},
      {SortColumn::kColorLabel, SortDirection::kDesc, "f",
       label + "f.id) DESC NULLS LAST, f.name COLLATE NOCASE ASC, f.id ASC"},
      {SortColumn::kColorLabel, SortDirection::kAsc, "",
       label + "files.id) ASC NULLS LAST, name COLLATE NOCASE ASC, files.id ASC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_order_by(c.column, c.direction, c.alias), c.expected);
  }
}

}  // namespace
}  // namespace kendrivel::persistence
