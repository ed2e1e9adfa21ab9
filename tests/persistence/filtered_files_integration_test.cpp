// The filter query builder's statements run on a real catalogue: which files each member
// selects, how pages and counts agree, that text from outside never acts as SQL, and that pages
// of name searches read name by name are the same pages.
#include "persistence/filtered_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "persistence/listing_indexes.h"
#include "support/catalogue.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

using models::FilterCriteria;
using models::SortColumn;
using models::SortDirection;
using Paths = std::vector<std::string>;

// A new fixture object, and so a new catalogue, serves each test, so the rows a test adds or
// changes never reach another one. Without hidden files the whole catalogue lists 13 files: eleven
// of the twelve local paths, "/docs/pack.zip" and "/o.pdf". The archive member and the
// disconnected source's file stay out of every expected list.
class FilteredFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_ = catalogue_.add_local_source("local", "/srv/local");
    other_ = catalogue_.add_local_source("other", "/srv/other");
    offline_ = catalogue_.add_remote_source("network", "offline", "dav://x");
    // The source gets its file like the others, so only this status can explain why "/gone.pdf" is
    // missing from every result.
    catalogue_.exec("UPDATE sources SET sync_status = 'disconnected' WHERE id = ?1", offline_);
    // A NULL status must still count as shown. In SQL a bare comparison of NULL with
    // 'disconnected' gives NULL, not true, and would drop the row; the expected "/o.pdf" holds the
    // builder to handling this.
    catalogue_.exec("UPDATE sources SET sync_status = NULL WHERE id = ?1", other_);

    // Most paths come in pairs that a loose match would mix up: "/Photos" and "/photos" differ in
    // case, "/Photos2" merely begins like "/Photos", and "/a_b" and "/50%" taken as LIKE patterns
    // would also match "/axb" and "/500".
    for (const char* path :
         {"/Photos/a.jpg", "/photos/b.JPG", "/Photos", "/Photos2/c.jpg", "/a_b/x.txt", "/axb/y.txt",
          "/50%/p.txt", "/500/q.txt", "/docs/report q1.pdf", "/docs/Report-old.pdf",
          "/docs/.hidden.pdf", "/docs/caf\xC3\xA9.PDF"}) {
      ids_[path] = catalogue_.add_file(local_, path);
    }
    catalogue_.exec("UPDATE files SET is_hidden = 1 WHERE path = '/docs/.hidden.pdf'");
    // The archive's id, passed as the third argument, makes "inner.pdf" a member of the zip. The
    // member is left out of ids_, so tag() and label() cannot name it.
    const int64_t archive = catalogue_.add_file(local_, "/docs/pack.zip");
    ids_["/docs/pack.zip"] = archive;
    catalogue_.add_file(local_, "/docs/pack.zip/inner.pdf", archive);
    ids_["other:/o.pdf"] = catalogue_.add_file(other_, "/o.pdf");
    catalogue_.add_file(offline_, "/gone.pdf");

    // The tag ids are written out because the JSON criteria name 4 and 9 literally. One photo
    // carries both tags and two files carry one each, so "or" finds three files where "and" finds
    // one.
    catalogue_.exec("INSERT INTO tags (id, name, created_at) VALUES (4, 't4', 0), (9, 't9', 0)");
    tag("/Photos/a.jpg", 4);
    tag("/Photos/a.jpg", 9);
    tag("/photos/b.JPG", 4);
    tag("/axb/y.txt", 9);
    // The label ids are not fixed here but taken from the rows a new catalogue already holds,
    // which must be at least two. Reading them by sort_order tells which of the two ranks first,
    // and the test of the label sort depends on that.
    label_first_ = *catalogue_.scalar("SELECT id FROM color_labels ORDER BY sort_order LIMIT 1");
    label_second_ =
        *catalogue_.scalar("SELECT id FROM color_labels ORDER BY sort_order LIMIT 1 OFFSET 1");
    label("/docs/Report-old.pdf", label_second_);
    label("/a_b/x.txt", label_first_);
  }

  // The file must have been entered in ids_ before. at() throws for an unknown path, so a misspelt
  // one stops the test, where operator[] would quietly insert id 0.
  void tag(const std::string& path, int64_t tag_id) {
    catalogue_.exec("INSERT INTO file_tags (file_id, tag_id, created_at) VALUES (?1, ?2, 0)",
                    ids_.at(path), tag_id);
  }
  void label(const std::string& path, int64_t label_id) {
    catalogue_.exec(
        "INSERT INTO file_color_labels (file_id, color_label_id, created_at) VALUES (?1, ?2, 0)",
        ids_.at(path), label_id);
  }

  // Criteria that cannot be read fail the test here with their JSON, and the caller goes on with
  // empty criteria, which select every shown file. Expect a second, misleading mismatch after such
  // a failure.
  static FilterCriteria criteria_of(const std::string& json) {
    auto criteria = FilterCriteria::from_value(Json::parse(json));
    EXPECT_TRUE(criteria) << json;
    return criteria.value_or(FilterCriteria{});
  }

  // The paths of a whole listing in its order.
  Paths listing(const FilterCriteria& criteria, SortColumn column = SortColumn::kName,
                SortDirection direction = SortDirection::kAsc, bool show_hidden = false) {
    // Neither a limit nor an offset is given, so the listing is complete and its order is that of
    // the statement.
    auto statement =
        query_filtered_files(criteria, std::nullopt, std::nullopt, column, direction, show_hidden);
    EXPECT_TRUE(statement);
    if (!statement) return {};
    auto files = read_filtered_files(catalogue_.db(), *statement, {});
    EXPECT_TRUE(files) << (files ? "" : files.error().message());
    Paths paths;
    for (const auto& file : files.value_or(std::vector<FileEntry>{})) paths.push_back(file.path);
    return paths;
  }

  Paths matching(const std::string& json) {
    Paths paths = listing(criteria_of(json));
    // The sort compares bytes, so capitals come before small letters and '/' before '2':
    // "/Photos/a.jpg", "/Photos2/c.jpg", "/photos/b.JPG". Expected lists have to be written in
    // that order. The order of the statement itself is lost here and is checked through listing()
    // instead.
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  int64_t count(const FilterCriteria& criteria, bool show_hidden = false) {
    auto statement = count_filtered_files(criteria, show_hidden);
    EXPECT_TRUE(statement);
    auto counted = read_filtered_count(catalogue_.db(), *statement, {});
    EXPECT_TRUE(counted);
    // A failed read gives -1, which no real count can equal.
    return counted.value_or(-1);
  }

  testing::TestCatalogue catalogue_;
  int64_t local_ = 0, other_ = 0, offline_ = 0;
  int64_t label_first_ = 0, label_second_ = 0;
  // Keys are the paths of the local source; the one file of the other source has "other:" before
  // its path to keep the two apart.
  std::map<std::string, int64_t> ids_;
};

TEST_F(FilteredFilesTest, EachMemberSelectsItsFiles) {
  struct Case {
    std::string criteria;
    Paths expected;
  };
  // A few rows pin down edges. Tags [4,4] with "and" must ask for one tag, not two, and so find
  // both files tagged 4. A date range includes both its ends: 100 to 100 finds the files of
  // "/docs", while 101 to 200 finds none. A search text of nothing but blanks, the ideographic
  // space among them, filters nothing and gives all 13 files. Slashes at the end of a prefix are
  // dropped, however many there are.
  const Case cases[] = {
      {fmt::format(R"({{"sourceIds":[{}]}})", other_), {"/o.pdf"}},
      {fmt::format(R"({{"sourceIds":[{}]}})", offline_), {}},
      {R"({"sourceIds":[12345]})", {}},
      {R"({"typeFilters":["JPG"]})", {"/Photos/a.jpg", "/Photos2/c.jpg", "/photos/b.JPG"}},
      {R"({"typeFilters":["CAF\u00C9"]})", {}},
      // Unicode lower-casing of the value; the stored extension is folded for ASCII only.
      {R"({"typeFilters":["PDF"],"searchText":"caf"})", {"/docs/caf\xC3\xA9.PDF"}},
      {R"({"searchText":"report NOT old"})", {"/docs/report q1.pdf"}},
      {R"j({"searchText":"\"report q1\" OR (y AND txt)"})j", {"/axb/y.txt", "/docs/report q1.pdf"}},
      {R"({"searchText":"\u3000 "})",
       {"/50%/p.txt", "/500/q.txt", "/Photos", "/Photos/a.jpg", "/Photos2/c.jpg", "/a_b/x.txt",
        "/axb/y.txt", "/docs/Report-old.pdf", "/docs/caf\xC3\xA9.PDF", "/docs/pack.zip",
        "/docs/report q1.pdf", "/o.pdf", "/photos/b.JPG"}},
      // Prefixes match the folder itself and what lies below it, byte for byte.
      {R"({"pathPrefixes":["/Photos"]})", {"/Photos", "/Photos/a.jpg"}},
      {R"({"pathPrefixes":["/Photos/"]})", {"/Photos", "/Photos/a.jpg"}},
      {R"({"pathPrefixes":["/docs//"]})",
       {"/docs/Report-old.pdf", "/docs/caf\xC3\xA9.PDF", "/docs/pack.zip", "/docs/report q1.pdf"}},
      {R"({"pathPrefixes":["/"]})",
       {"/50%/p.txt", "/500/q.txt", "/Photos", "/Photos/a.jpg", "/Photos2/c.jpg", "/a_b/x.txt",
        "/axb/y.txt", "/docs/Report-old.pdf", "/docs/caf\xC3\xA9.PDF", "/docs/pack.zip",
        "/docs/report q1.pdf", "/o.pdf", "/photos/b.JPG"}},
      {R"({"pathPrefixes":["/a_b"]})", {"/a_b/x.txt"}},
      {R"({"pathPrefixes":["/50%"]})", {"/50%/p.txt"}},
      {R"({"pathPrefixes":["/50%","/axb"]})", {"/50%/p.txt", "/axb/y.txt"}},
      {R"({"pathPrefixes":["%"]})", {}},
      {R"({"tagFilter":{"tagIds":[4,9],"mode":"or"}})",
       {"/Photos/a.jpg", "/axb/y.txt", "/photos/b.JPG"}},
      {R"({"tagFilter":{"tagIds":[4,9],"mode":"and"}})", {"/Photos/a.jpg"}},
      {R"({"tagFilter":{"tagIds":[4,4],"mode":"and"}})", {"/Photos/a.jpg", "/photos/b.JPG"}},
      {R"({"tagFilter":{"tagIds":[9,4,9],"mode":"and"}})", {"/Photos/a.jpg"}},
      {fmt::format(R"({{"colorLabelFilter":{{"kind":"specific","labelIds":[{}]}}}})",
                   label_second_),
       {"/docs/Report-old.pdf"}},
      {R"({"colorLabelFilter":{"kind":"any"}})", {"/a_b/x.txt", "/docs/Report-old.pdf"}},
      {R"({"dateRange":{"preset":"custom_range","startDate":100,"endDate":100},
          "pathPrefixes":["/docs"]})",
       {"/docs/Report-old.pdf", "/docs/caf\xC3\xA9.PDF", "/docs/pack.zip", "/docs/report q1.pdf"}},
      {R"({"dateRange":{"preset":"custom_range","startDate":101,"endDate":200}})", {}},
      {R"({"dateRange":{"preset":"last_year"}})", {}},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the criteria
  // printed with it tell which case failed.
  for (const Case& c : cases) EXPECT_EQ(matching(c.criteria), c.expected) << c.criteria;
}

TEST_F(FilteredFilesTest, LabelKindsSplitTheFilesAndHiddenOnesComeOnRequest) {
  const int64_t all = count(FilterCriteria{});
  EXPECT_EQ(all, 13);
  // Two files carry a label, so "any" counts 2 and "none" must count the other 11. A file without
  // a label row has to appear under "none" for the sum to hold.
  EXPECT_EQ(count(criteria_of(R"({"colorLabelFilter":{"kind":"any"}})")) +
                count(criteria_of(R"({"colorLabelFilter":{"kind":"none"}})")),
            all);
  // Asking for hidden files adds "/docs/.hidden.pdf" and nothing else: the archive member and the
  // disconnected source's file remain out, which makes 14.
  EXPECT_EQ(count(FilterCriteria{}, true), all + 1);
  EXPECT_EQ(listing(criteria_of(R"({"searchText":"hidden"})"), SortColumn::kName,
                    SortDirection::kAsc, true),
            Paths{"/docs/.hidden.pdf"});
}

TEST_F(FilteredFilesTest, CountsPerSourceAddUpToTheCount) {
  for (const char* json : {"{}", R"({"typeFilters":["pdf"]})", R"({"searchText":"zzz"})"}) {
    const FilterCriteria criteria = criteria_of(json);
    for (bool hidden : {false, true}) {
      auto statement = count_filtered_files_by_source(criteria, hidden);
      ASSERT_TRUE(statement);
      auto counts = read_filtered_counts_by_source(catalogue_.db(), *statement, {});
      ASSERT_TRUE(counts);
      int64_t sum = 0;
      for (const auto& [source, n] : *counts) {
        EXPECT_NE(source, offline_);
        // A source without matches has no entry at all rather than one of zero. For "zzz" the map
        // is therefore empty, the loop does not run and the sum is 0.
        EXPECT_GT(n, 0);
        sum += n;
      }
      // For "pdf" the sum is 4: three files of the local source, "café.PDF" among them, and
      // "/o.pdf". With hidden files it is 5.
      EXPECT_EQ(sum, count(criteria, hidden)) << json;
    }
  }
}

TEST_F(FilteredFilesTest, SortsByLabelThenNameAndPagesNeverRepeatRows) {
  const FilterCriteria photos_and_docs = criteria_of(R"({"pathPrefixes":["/a_b","/docs"]})");
  // Descending order puts the second label before the first, while files without a label stay last
  // and keep their names ascending. The expected value stands in parentheses because the
  // preprocessor would otherwise split the macro's arguments at the commas inside the braces.
  EXPECT_EQ(listing(photos_and_docs, SortColumn::kColorLabel, SortDirection::kDesc),
            (Paths{"/docs/Report-old.pdf", "/a_b/x.txt", "/docs/caf\xC3\xA9.PDF", "/docs/pack.zip",
                   "/docs/report q1.pdf"}));

  // Forty files of one name, size and date in forty folders.
  std::vector<int64_t> same;
  for (int i = 0; i < 40; ++i) {
    // The folder numbers run against the ids: the first file added lies in "/same/39", the last in
    // "/same/00". A tie broken by path would thus give the reverse of the expected order, so only
    // a tie broken by id passes.
    same.push_back(catalogue_.add_file(other_, fmt::format("/same/{:02}/twin.dat", 39 - i)));
  }
  const FilterCriteria twins = criteria_of(R"({"typeFilters":["dat"]})");
  for (SortColumn column :
       {SortColumn::kName, SortColumn::kSize, SortColumn::kModifiedAt, SortColumn::kColorLabel}) {
    for (SortDirection direction : {SortDirection::kAsc, SortDirection::kDesc}) {
      std::vector<int64_t> paged;
      // Offsets run 0, 7, 14 up to 42. The page at 35 holds the last five of the forty files and
      // the one at 42 must be empty. Without a tie-break that is the same for every page, equal
      // rows could come twice or be skipped between two statements.
      for (uint64_t offset = 0; offset < 45; offset += 7) {
        auto statement = query_filtered_files(twins, 7, offset, column, direction, false);
        ASSERT_TRUE(statement);
        auto page = read_filtered_files(catalogue_.db(), *statement, {});
        ASSERT_TRUE(page);
        for (const auto& file : *page) paged.push_back(file.id);
      }
      std::vector<int64_t> expected = same;
      // Descending order reverses the ids of equal rows as well. Sorting by label is the
      // exception: none of these files has a label, and their order by name and id stays ascending
      // in both directions.
      if (direction == SortDirection::kDesc && column != SortColumn::kColorLabel) {
        std::reverse(expected.begin(), expected.end());
      }
      EXPECT_EQ(paged, expected);
    }
  }
}

TEST_F(FilteredFilesTest, OutsideTextNeverActsAsSql) {
  const std::string before = fmt::format("{}", count(FilterCriteria{}));
  for (const char* text :
       {"x' OR '1'='1", "'; DROP TABLE files; --", "%' OR 'a'='a", "\\' ESCAPE '\\"}) {
    // The same text goes into the search, the type and the prefix at once, so each of the three
    // places where outside text enters the statement is tried. No file satisfies them, hence 0; a
    // quote that ended its literal early would cause a syntax error or change the count.
    FilterCriteria criteria;
    criteria.search_text = text;
    criteria.type_filters = {text};
    criteria.path_prefixes = {text};
    EXPECT_EQ(count(criteria), 0) << text;
  }
  // The table must still be there with as many shown files as before, which also covers the text
  // holding a DROP statement.
  EXPECT_EQ(fmt::format("{}", count(FilterCriteria{})), before);
}

// With the listing indexes, a filter scoped to one folder reads that folder's entries of the
// folder index: every listing, page and count is the plain statement's, whatever else the filter
// asks, and the plan does not read every file.
TEST_F(FilteredFilesTest, FolderScopedReadsThroughTheFolderIndexAreThePlainStatements) {
  // SetUp does not build these indexes, and the query plans checked further down must name one of
  // them.
  ASSERT_TRUE(build_listing_indexes(catalogue_.db()));
  // Each row's columns as text, "|" after each.
  auto plain_rows = [&](const SqlText& text) {
    // The text runs directly on a reader connection, not through the read functions, so that the
    // test itself decides which form of a statement is run.
    auto rows =
        catalogue_.db().with_reader([&](Connection& conn) -> Result<std::vector<std::string>> {
          ASSIGN_OR_RETURN(auto statement, conn.prepare(text.sql));
          // SQLite numbers its parameters from 1, the vector from 0.
          for (size_t i = 0; i < text.parameters.size(); ++i) {
            RETURN_IF_ERROR(statement.bind(static_cast<int>(i) + 1, text.parameters[i]));
          }
          std::vector<std::string> found;
          for (;;) {
            ASSIGN_OR_RETURN(auto has_row, statement.step());
            if (!has_row) return found;
            const Row row = statement.row();
            std::string columns;
            for (int column = 0; column < row.column_count(); ++column) {
              // The bytes are copied before the next step, after which SQLite may reuse a row's
              // column memory. The mark after each column keeps rows apart whose joined text would
              // be equal: "1" and "23" give "1|23|", "12" and "3" give "12|3|".
              columns += row.text_view(column);
              columns += '|';
            }
            found.push_back(std::move(columns));
          }
        });
    // A failed statement yields no rows, and two failed ones would compare equal, so it is this
    // check that fails the test then.
    EXPECT_TRUE(rows) << text.sql << ": " << (rows ? "" : rows.error().message());
    return rows.value_or(std::vector<std::string>{});
  };
  auto same_as_plain_through_the_folder = [&](const SqlStatement& statement, const char* json) {
    // A folder scan is optional in a statement and compared only where there is one. That it
    // exists for at least one kind of filter is asserted after the loops.
    if (statement.folder_scan) {
      EXPECT_EQ(plain_rows(statement.folder_scan->sql), plain_rows(statement.plain)) << json;
    }
  };
  for (const char* json :
       {R"({"pathPrefixes":["/docs"]})", R"({"pathPrefixes":["/docs/"],"searchText":"pdf"})",
        R"({"pathPrefixes":["/Photos"],"searchText":"jpg"})",
        R"({"pathPrefixes":["/photos"],"searchText":"j"})", R"({"pathPrefixes":["/50%"]})",
        R"({"pathPrefixes":["/"],"searchText":"q NOT pdf"})",
        R"({"pathPrefixes":["/docs"],"typeFilters":["pdf"],"searchText":"re"})",
        R"({"pathPrefixes":["/o.pdf"]})", R"({"pathPrefixes":["/gone.pdf"]})",
        R"({"pathPrefixes":["/"],"searchText":"pdf OR jpg"})",
        R"({"pathPrefixes":["/docs"],"searchText":"\"re.pdf\" AND q"})",
        R"({"pathPrefixes":["/docs/pack.zip"]})"}) {
    const FilterCriteria criteria = criteria_of(json);
    for (const bool hidden : {false, true}) {
      for (const auto column : {SortColumn::kName, SortColumn::kSize}) {
        // Two rows from offset 1 cut a piece out of the order; a hundred from 0 take in the whole
        // small catalogue.
        for (const auto& [limit, offset] : {std::pair{2, 1}, std::pair{100, 0}}) {
          auto page = query_filtered_files(criteria, limit, offset, column, SortDirection::kDesc,
                                           hidden);
          ASSERT_TRUE(page && page->indexed) << json;
          EXPECT_EQ(plain_rows(*page->indexed), plain_rows(page->plain)) << json;
          same_as_plain_through_the_folder(*page, json);
        }
      }
      auto counted = count_filtered_files(criteria, hidden);
      ASSERT_TRUE(counted && counted->indexed) << json;
      EXPECT_EQ(plain_rows(*counted->indexed), plain_rows(counted->plain)) << json;
      same_as_plain_through_the_folder(*counted, json);
      auto by_source = count_filtered_files_by_source(criteria, hidden);
      ASSERT_TRUE(by_source && by_source->indexed) << json;
      EXPECT_EQ(plain_rows(*by_source->indexed), plain_rows(by_source->plain)) << json;
      same_as_plain_through_the_folder(*by_source, json);
    }
  }
  // A word of trigrams in a folder has both ways: its name search, and the folder's entries.
  auto trigram_word =
      count_filtered_files(criteria_of(R"({"pathPrefixes":["/docs"],"searchText":"pdf"})"), false);
  ASSERT_TRUE(trigram_word && trigram_word->folder_scan);
  SqlText folder_plan = trigram_word->folder_scan->sql;
  // With this prefix SQLite returns the steps of its plan in place of the result, and the
  // parameters are bound as before.
  folder_plan.sql = "EXPLAIN QUERY PLAN " + folder_plan.sql;
  std::string folder_steps;
  for (const auto& step : plain_rows(folder_plan)) folder_steps += step + "\n";
  // "COVERING INDEX" in a plan means that the table's rows are not read at all. The bounds in
  // parentheses show that the index is entered at one source and one range of paths, not walked
  // from end to end. The match is on SQLite's own wording of a plan.
  EXPECT_NE(folder_steps.find(fmt::format("COVERING INDEX {} (source_id=? AND path>? AND path<?)",
                                          kFolderOrderIndex)),
            std::string::npos)
      << folder_steps;
  FilterCriteria short_word;
  short_word.path_prefixes = {"/docs"};
  // One letter is too short for a trigram, so here the indexed form itself, not a separate folder
  // scan, must go through the folder index.
  short_word.search_text = "q";
  auto counted = count_filtered_files(short_word, false);
  ASSERT_TRUE(counted && counted->indexed);
  SqlText plan = *counted->indexed;
  plan.sql = "EXPLAIN QUERY PLAN " + plan.sql;
  std::string described;
  for (const auto& step : plain_rows(plan)) described += step + "\n";
  EXPECT_NE(described.find(fmt::format("COVERING INDEX {} (source_id=? AND path>? AND path<?)",
                                       kFolderOrderIndex)),
            std::string::npos)
      << described;
}

// A folder's filter of a search text (and at most its sources) is answered from the folder's
// names in memory: its pages in name order, its counts and its counts per source are those of the
// plain statement, whatever the words, also after files are added, moved into or out of the
// folder, renamed, hidden or disconnected between two reads, and for words the names in memory
// cannot decide.
TEST_F(FilteredFilesTest, FolderFiltersFromTheNamesInMemoryAreThePlainStatements) {
  ASSERT_TRUE(build_listing_indexes(catalogue_.db()));
  // Ten names come three times each, spread over both sources, and the number i as a folder keeps
  // the paths distinct. For i = 7 the local source gets "/docs/3/7/report 2.TXT"; "Report 0.pdf"
  // comes from 0 in the other source and from 10 and 20 in the local one.
  for (int i = 0; i < 30; ++i) {
    catalogue_.add_file(
        i % 3 == 0 ? other_ : local_,
        fmt::format("/docs/{}/{}/{} {}.{}", i % 4, i, i % 2 == 0 ? "Report" : "report", i % 5,
                    i % 2 == 0 ? "pdf" : "TXT"));
  }
  catalogue_.add_file(offline_, "/docs/offline report.pdf");
  auto ids_of = [&](const SqlStatement& statement) {
    auto rows = read_filtered_files(catalogue_.db(), statement, {});
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message());
    std::vector<int64_t> ids;
    for (const auto& row : rows.value_or(std::vector<FileEntry>{})) ids.push_back(row.id);
    return ids;
  };
  // Only the plain text is carried over, so the read functions have no other form to choose and
  // give the answer to compare with.
  auto plain_of = [](const SqlStatement& statement) {
    return SqlStatement{statement.plain, std::nullopt, std::nullopt};
  };
  auto expect_plain = [&](const std::string& json) {
    const FilterCriteria criteria = criteria_of(json);
    for (const bool hidden : {false, true}) {
      for (const auto direction : {SortDirection::kAsc, SortDirection::kDesc}) {
        // The pages are a first one, one that starts inside the order, one that holds every match
        // and one far beyond the end, which must be empty both ways.
        for (const auto& [limit, offset] :
             {std::pair{3, 0}, std::pair{4, 5}, std::pair{100, 0}, std::pair{2, 1000}}) {
          auto page =
              query_filtered_files(criteria, limit, offset, SortColumn::kName, direction, hidden);
          // Without a folder page the comparison below would say nothing about the names in
          // memory. A failed ASSERT leaves only this lambda, so the other filters are still tried.
          ASSERT_TRUE(page && page->folder_page) << json;
          EXPECT_EQ(ids_of(*page), ids_of(plain_of(*page)))
              << json << " limit " << limit << " offset " << offset << (hidden ? " hidden" : "")
              << (direction == SortDirection::kDesc ? " descending" : "");
        }
      }
      auto counted = count_filtered_files(criteria, hidden);
      ASSERT_TRUE(counted && counted->name_count && counted->name_count->folder) << json;
      // The two fallbacks differ, -1 and -2, so that two failed reads do not pass as equal. The
      // counts per source below do the same with an empty map against one holding -1.
      EXPECT_EQ(read_filtered_count(catalogue_.db(), *counted, {}).value_or(-1),
                read_filtered_count(catalogue_.db(), plain_of(*counted), {}).value_or(-2))
          << json;
      auto by_source = count_filtered_files_by_source(criteria, hidden);
      ASSERT_TRUE(by_source);
      using Counts = std::map<int64_t, int64_t>;
      EXPECT_EQ(read_filtered_counts_by_source(catalogue_.db(), *by_source, {}).value_or(Counts{}),
                read_filtered_counts_by_source(catalogue_.db(), plain_of(*by_source), {})
                    .value_or(Counts{{-1, -1}}))
          << json;
    }
  };
  auto expect_all_plain = [&] {
    for (const std::string& json : std::vector<std::string>{
             R"({"pathPrefixes":["/docs"],"searchText":"report"})",
             R"({"pathPrefixes":["/docs/"],"searchText":"r"})",
             R"({"pathPrefixes":["/docs/1"],"searchText":"PDF OR txt"})",
             R"({"pathPrefixes":["/docs"],"searchText":"report NOT 3"})",
             R"({"pathPrefixes":["/docs"],"searchText":"\"t 2\""})",
             R"({"pathPrefixes":["/docs"],"searchText":"caf\u00c9"})",
             R"({"pathPrefixes":["/docs"],"searchText":"caf\u00e9"})",
             R"({"pathPrefixes":["/Photos"],"searchText":"jpg"})",
             R"({"pathPrefixes":["/"],"searchText":"o"})",
             R"({"pathPrefixes":["/50%"],"searchText":"p"})",
             R"({"pathPrefixes":["/a_b"],"searchText":"_"})",
             R"({"pathPrefixes":["/docs"],"searchText":"nothing"})",
             fmt::format(R"({{"pathPrefixes":["/docs"],"searchText":"report","sourceIds":[{}]}})",
                         other_),
             fmt::format(R"({{"pathPrefixes":["/docs"],"searchText":"pdf","sourceIds":[{},{}]}})",
                         local_, offline_)}) {
      expect_plain(json);
    }
  };
  expect_all_plain();
  // The changes add up, each made on the catalogue the former ones left. Some touch only the path,
  // some only the name, some only a flag or the source's status, so names kept in memory must
  // notice every one of these kinds of write. The last still deletes shown files: "report 3.TXT"
  // exists twice in the local source, which stays connected.
  const std::function<void()> changes[] = {
      [&] { catalogue_.add_file(local_, "/docs/2/REPORT 9.pdf"); },
      [&] {
        catalogue_.exec(
            "UPDATE files SET path = '/elsewhere/r.pdf' WHERE id = (SELECT MIN(id) "
            "FROM files WHERE name = 'Report 0.pdf')");
      },
      [&] { catalogue_.exec("UPDATE files SET path = '/docs/3/o.pdf' WHERE path = '/o.pdf'"); },
      [&] { catalogue_.exec("UPDATE files SET name = 'renamed.TXT' WHERE name = 'report 1.TXT'"); },
      [&] { catalogue_.exec("UPDATE files SET is_hidden = 1 WHERE name = 'Report 2.pdf'"); },
      [&] {
        catalogue_.exec("UPDATE sources SET sync_status = 'disconnected' WHERE id = ?1", other_);
      },
      [&] { catalogue_.exec("DELETE FROM files WHERE name = 'report 3.TXT'"); },
  };
  for (const auto& change : changes) {
    change();
    // All filters are read again after each change, which also leaves names in memory for the next
    // change to outdate.
    expect_all_plain();
  }
}

// A page of a name search in name order is read name by name from the names in memory; whatever
// the words (short, common, rare, wildcards, case twins, NOT), the rows are those of the
// statement alone, also where they end inside the copies of one name, and names written after a
// first read are found by the next one.
class NameOrderPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The indexes are built before a file exists, so every row below is written with them in
    // place.
    ASSERT_TRUE(build_listing_indexes(catalogue_.db()));
    shown_ = catalogue_.add_local_source("shown", "/s");
    const int64_t offline = catalogue_.add_remote_source("network", "offline", "dav://x");
    catalogue_.exec("UPDATE sources SET sync_status = 'disconnected' WHERE id = ?1", offline);
    // Names sharing words at every density, case twins, hidden files, an offline source's file
    // and an archive member among them.
    for (int i = 0; i < 300; ++i) {
      // The remainders of i choose the parts independently. For 42 the name is "Report draft
      // 42.pdf", in the shown source and not hidden; 0 is both hidden and in the disconnected
      // source.
      const int64_t id = catalogue_.add_file(
          i % 29 == 0 ? offline : shown_,
          fmt::format("/s/{}{}{}.{}", i % 2 == 0 ? "Report" : "report",
                      i % 7 == 0 ? " draft " : " ", i, i % 3 == 0 ? "pdf" : "txt"));
      if (i % 11 == 0) catalogue_.exec("UPDATE files SET is_hidden = 1 WHERE id = ?1", id);
    }
    // One name many times over (and its case twin), so that a page ends inside its run.
    for (int i = 0; i < 40; ++i) {
      // Together with "/s/report 1.txt" from the loop above, 41 files have a name that is equal
      // without regard to case, more than the pages of 7 or 10 rows can hold.
      catalogue_.add_file(
          shown_, fmt::format("/s/copy{}/{}", i, i == 17 ? "REPORT 1.txt" : "report 1.txt"));
    }
    const int64_t zip = catalogue_.add_file(shown_, "/s/report pack.zip");
    catalogue_.add_file(shown_, "/s/report pack.zip/report inside.txt", zip);
    catalogue_.add_file(shown_, "/s/\xC3\x84rger r_port.txt");
  }

  std::vector<int64_t> ids(const SqlStatement& statement) {
    auto rows = catalogue_.db().with_reader(
        [&](Connection& conn) { return run_filtered_files(conn, statement); });
    // The message is built only when the check fails, so error() is not called on a successful
    // result.
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<int64_t> found;
    if (rows) {
      for (const auto& row : *rows) found.push_back(row.id);
    }
    return found;
  }

  // The pages of the text, read name by name and by the statement alone, for every order,
  // hidden choice and page; `also` runs after each, so that the next reads see what it wrote.
  void expect_same_pages(const char* text, const std::function<void()>& also = [] {}) {
    for (const auto direction : {SortDirection::kAsc, SortDirection::kDesc}) {
      for (const bool hidden : {false, true}) {
        for (const auto& [limit, offset] :
             {std::pair{10, 0}, std::pair{7, 20}, std::pair{50, 90}, std::pair{100, 0}}) {
          FilterCriteria criteria;
          criteria.search_text = text;
          // One of the four pages also filters by type, so reading name by name is tried with a
          // condition the name search alone does not settle.
          if (offset == 20) criteria.type_filters = {"pdf"};
          auto statement =
              query_filtered_files(criteria, limit, offset, SortColumn::kName, direction, hidden);
          ASSERT_TRUE(statement);
          ASSERT_TRUE(statement->name_order_probe) << text;
          const auto by_name = ids(*statement);
          // Removing the probe from a copy makes the same request run without reading by name.
          // Both reads come before `also` writes anything, since a file added between them would
          // make the lists differ.
          SqlStatement searched = *statement;
          searched.name_order_probe.reset();
          EXPECT_EQ(by_name, ids(searched))
              << text << " limit " << limit << " offset " << offset
              << (direction == SortDirection::kDesc ? " descending" : "")
              << (hidden ? " hidden" : "");
          also();
        }
      }
    }
  }

  testing::TestCatalogue catalogue_;
  int64_t shown_ = 0;
};

TEST_F(NameOrderPagesTest, PagesReadNameByNameAreTheStatementsPages) {
  // "NOT draft" has no word a name must contain, and the quoted "t 1" spans the end of one word
  // and the start of the next, as in "report 1.txt".
  for (const char* text : {"report", "draft", "r", "1", "RE", "report OR 129", "111 OR 222 OR draft",
                           "draft NOT 14", "NOT draft", "report 77", "REPORT DRAFT", "299",
                           "\"t 1\"", "r_port", "50%", "\xC3\xA4rger", "\xC3\x84rger", "nothing"}) {
    expect_same_pages(text);
  }
}

TEST_F(NameOrderPagesTest, NamesWrittenAfterAReadAreFoundByTheNext) {
  int added = 0;
  expect_same_pages("report", [&] {
    // Each call of expect_same_pages reads 16 pages, so 16 files are added here. Their names begin
    // with "A" and come ahead of the "report" names, shifting the later ascending pages by one row
    // each time.
    catalogue_.add_file(shown_, fmt::format("/s/new/A report {}.txt", added++));
  });
  // A name's case twin written later is one name with it: its files are not listed twice.
  expect_same_pages("report 1", [&] {
    // The counter goes on from the first call and gives each file a folder of its own; only the
    // name repeats, and it differs from "report 1.txt" in case alone.
    catalogue_.add_file(shown_, fmt::format("/s/twin{}/Report 1.TXT", added++));
  });
}

// The texts of the statements a read runs on its connection.
template <typename Read>
std::vector<std::string> statements_run(Connection& conn, Read read) {
  std::vector<std::string> run;
  // SQLite calls the function when a statement begins to run. A lambda handed to a C interface
  // cannot capture, so the vector travels as the context pointer.
  sqlite3_trace_v2(
      conn.handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* statement, void*) {
        // sqlite3_sql gives the text as it was prepared, with its parameters unexpanded, which is
        // what allows comparing it with the text of a built statement. It is copied because the
        // statement may be gone by the time the list is read.
        static_cast<std::vector<std::string>*>(context)->emplace_back(
            sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
        return 0;
      },
      &run);
  read();
  // Tracing has to end before the function returns: the connection outlives the vector, and a
  // later statement would write through a dangling pointer.
  sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
  return run;
}

// As while the listing orders are built after a first index: the name search and the version of
// the file rows are there, the orders not yet. Name filters over all sources or some read by
// name then, and answer what the statements do.
TEST_F(NameOrderPagesTest, NameFiltersReadByNameBeforeTheListingOrdersAreBuilt) {
  for (const char* index : {"idx_files_size_listing", "idx_files_source_name_listing",
                            "idx_files_source_size_listing", "idx_files_source_modified_listing",
                            "idx_files_source_path_listing"}) {
    // An index name cannot be bound as a parameter, so it is put into the text.
    catalogue_.exec(fmt::format("DROP INDEX {}", index));
  }
  const auto ran = [](const std::vector<std::string>& run, const std::string& sql) {
    return std::find(run.begin(), run.end(), sql) != run.end();
  };
  for (const char* text : {"report", "r", "RE", "report OR 129", "NOT draft", "\"t 1\"", "nothing"}) {
    expect_same_pages(text);
    // A text that no name holds needs no file read at all.
    const bool finds_files = std::string_view(text) != "nothing";
    for (const bool hidden : {false, true}) {
      FilterCriteria criteria;
      criteria.search_text = text;
      auto page = query_filtered_files(criteria, 100, 0, SortColumn::kName, SortDirection::kAsc,
                                       hidden);
      auto statement = count_filtered_files(criteria, hidden);
      ASSERT_TRUE(page && statement);
      ASSERT_TRUE(page->name_order_probe && statement->name_count) << text;
      SqlStatement plain = *statement;
      // This copy counts without the names, giving the number that the count from the names must
      // equal.
      plain.name_count.reset();
      const auto count = [&](const SqlStatement& which) {
        auto counted = catalogue_.db().with_reader(
            [&](Connection& conn) { return run_filtered_count(conn, which); });
        EXPECT_TRUE(counted) << counted.error().message();
        return counted.value_or(-1);
      };
      EXPECT_EQ(count(*statement), count(plain)) << text << (hidden ? " hidden" : "");
      // Neither reads every file: the page reads name by name, the count from the names.
      ASSERT_TRUE(catalogue_.db().with_reader([&](Connection& conn) -> Status {
        // The results are dropped, since the pages and counts were compared above; here only the
        // texts that ran matter.
        const auto paged = statements_run(conn, [&] { (void)run_filtered_files(conn, *page); });
        // The probe must have run for every text except "nothing", for which it must not run at
        // all.
        EXPECT_EQ(ran(paged, page->name_order_probe->sql.sql), finds_files) << text;
        const auto counted =
            statements_run(conn, [&] { (void)run_filtered_count(conn, *statement); });
        EXPECT_FALSE(ran(counted, statement->form(false, false).sql)) << text;
        return {};
      }));
    }
  }
}

}  // namespace
}  // namespace kendrivel::persistence
