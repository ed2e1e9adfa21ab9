// A long folder's first page against the same page picked from the whole level. By name it is
// read from the (source, parent, name) index a range of first characters at a time: names that
// share long prefixes, letter case twins, accents, punctuation and symbols that the views order
// apart from NOCASE, characters the order ignores, other scripts, hidden names, archive members
// and files in subfolders, asked with pages of every size. By size or date it is read from the
// source's order indexes or ranked from the folder's own rows: equal sizes and dates, hidden
// files, a folder that is most of its source, folders whose rows come last in it, one woven
// among another's rows, rows whose ids lie far apart and a remote source's folder matched
// without regard to case. The whole level, read in id order, against the plain statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "persistence/deferred.h"
#include "persistence/folder_contents.h"
#include "persistence/listing_indexes.h"
#include "support/catalogue.h"

namespace kendrivel::persistence {
namespace {

using models::SortDirection;

class FolderFirstPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = catalogue_.add_local_source("one", "/data");
    const char* patterns[] = {
        "file_{:04}.dat", "File-{}.dat",  "file{}.DAT", "fïle {}",    "~f{}",    "_{}", "Émile{}",
        "émile {}",       "fi\u0301le{}", "Файл{}",     "file_{:04}", ".file{}", "{}",  "file {}~",
        "FILE_{:04}.dat", "file\t{}"};
    for (int i = 0; i < 90; ++i) {
      for (const char* pattern : patterns) {
        catalogue_.add_file(source_, "/data/level/" + fmt::format(fmt::runtime(pattern), i));
      }
    }
    for (const char* name : {"", "a", "A", "file", "FILE", "file_", "zz", "~", "é"}) {
      if (*name) catalogue_.add_file(source_, fmt::format("/data/level/{}", name));
    }
    const int64_t zip = catalogue_.add_file(source_, "/data/level/file_0001.zip");
    catalogue_.add_file(source_, "/data/level/file_0001.zip/file_0000 inside", zip);
    catalogue_.add_file(source_, "/data/level/sub/file_0000 below");
    catalogue_.exec("UPDATE files SET is_hidden = 1 WHERE name LIKE '.%'");
    ASSERT_TRUE(catalogue_.db().with_writer(
        [](Connection& writer) { return build_parent_name_index(writer); }));
  }

  std::vector<std::string> page(size_t limit, SortDirection direction, bool hidden) const {
    FolderQuery query{source_,   "/data/level", models::SortColumn::kName,
                      direction, hidden,        static_cast<int64_t>(limit)};
    auto contents = query_folder_contents(catalogue_.db(), query, std::nullopt, {});
    EXPECT_TRUE(contents) << contents.error().message();
    std::vector<std::string> names;
    if (contents) {
      for (const FileEntry& file : contents->files) names.push_back(file.name);
    }
    return names;
  }

  testing::TestCatalogue catalogue_;
  int64_t source_ = 0;
};

TEST_F(FolderFirstPageTest, PagesFromTheIndexAreThePagesOfTheWholeLevel) {
  const size_t limits[] = {1, 2, 17, 64, 65, 100, 300, 1000, 5000};
  std::vector<std::vector<std::string>> indexed;
  for (size_t limit : limits) {
    for (SortDirection direction : {SortDirection::kAsc, SortDirection::kDesc}) {
      for (bool hidden : {false, true}) indexed.push_back(page(limit, direction, hidden));
    }
  }
  catalogue_.exec("DROP INDEX idx_files_source_parent_name");
  size_t asked = 0;
  for (size_t limit : limits) {
    for (SortDirection direction : {SortDirection::kAsc, SortDirection::kDesc}) {
      for (bool hidden : {false, true}) {
        const std::vector<std::string> whole = page(limit, direction, hidden);
        EXPECT_EQ(indexed[asked++], whole)
            << "limit " << limit << (direction == SortDirection::kAsc ? " asc" : " desc")
            << (hidden ? " with hidden files" : "");
        // Every file of the level directly, none from below it or inside an archive.
        EXPECT_EQ(whole.size(), std::min<size_t>(limit, hidden ? 1449 : 1359));
      }
    }
  }
}

class FolderOrderPageTest : public ::testing::Test {
 protected:
  // Files of "/data/<folder>" numbered `from` up to `to`, their sizes and dates made of the
  // number by the given SQL expressions of `n`.
  void add_files(std::string_view folder, int from, int to, std::string_view size,
                 std::string_view modified) const {
    catalogue_.exec(
        fmt::format(
            "WITH RECURSIVE numbers(n) AS (SELECT {0} UNION ALL SELECT n + 1 FROM numbers WHERE n "
            "< "
            "{1}) INSERT INTO files (source_id, name, extension, path, size, modified_at, "
            "parent_path, is_hidden) SELECT ?1, 'f' || n || '.dat', 'dat', '/data/' || {2} || "
            "'/f' || n || '.dat', {3}, {4}, '/data/' || {2}, n % 10 = 0 FROM numbers",
            from, to - 1, folder, size, modified),
        source_);
  }

  void SetUp() override {
    source_ = catalogue_.add_local_source("one", "/data");
    // Most of the source: sizes and dates with many equal ones, every tenth file hidden.
    add_files("'most'", 0, 14'000, "n % 50", "1000 + n % 40");
    // The source's largest and newest files.
    add_files("'last'", 20'000, 20'400, "1000000 + n % 3", "900000 + n % 2");
    // A folder whose name differs only in case: a local source's paths match byte for byte.
    add_files("'Most'", 30'000, 30'500, "n % 50", "1000 + n % 40");
    // The rest of the source, sized and dated between them.
    add_files("'rest'", 40'000, 52'000, "500 + n % 7", "5000 + n % 9");
    // One row in four of "woven" among those of "weft", which come before them in both ascending
    // orders and after them in both descending ones.
    add_files("CASE WHEN n % 4 = 0 THEN 'woven' ELSE 'weft' END", 60'000, 64'000,
              "CASE WHEN n % 4 = 0 THEN 700000 + n % 5 ELSE 600000 + n % 5 END",
              "CASE WHEN n % 4 = 0 THEN 800000 + n % 3 ELSE 700000 + n % 3 END");
    // A few rows whose ids lie far apart, with the smallest sizes and oldest dates of the source
    // and equal to each other.
    for (int64_t id : {2'000'000, 3'000'000, 4'000'000, 5'000'000}) {
      catalogue_.exec(
          "INSERT INTO files (id, source_id, name, extension, path, size, modified_at, "
          "parent_path, is_hidden) VALUES (?1, ?2, 'f' || ?1, NULL, '/data/far/f' || ?1, 0, 0, "
          "'/data/far', ?1 = 3000000)",
          id, source_);
    }
    const int64_t zip = catalogue_.add_file(source_, "/data/most/a.zip");
    catalogue_.add_file(source_, "/data/most/a.zip/inside", zip);
    catalogue_.add_file(source_, "/data/most/sub/below");
    // A remote source's folders match without regard to ASCII case.
    remote_ = catalogue_.add_remote_source("cloud", "drive", "account-1");
    catalogue_.exec(
        "WITH RECURSIVE numbers(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM numbers WHERE n < "
        "2999), named(n, folder) AS (SELECT n, CASE WHEN n % 3 = 0 THEN '/Docs' ELSE '/docs' END "
        "FROM numbers) INSERT INTO files (source_id, name, extension, path, size, modified_at, "
        "parent_path, is_hidden) SELECT ?1, 'n' || n || '.txt', 'txt', folder || '/n' || n || "
        "'.txt', n % 17, n % 23, folder, n % 7 = 0 FROM named",
        remote_);
    ASSERT_TRUE(catalogue_.db().with_writer(
        [](Connection& writer) { return build_parent_name_index(writer); }));
    ASSERT_TRUE(build_listing_indexes(catalogue_.db()));
  }

  std::vector<int64_t> ids(const FolderQuery& query,
                           const std::optional<models::FilterCriteria>& filters = {}) const {
    auto contents = query_folder_contents(catalogue_.db(), query, filters, {});
    EXPECT_TRUE(contents) << contents.error().message();
    std::vector<int64_t> found;
    if (contents) {
      for (const FileEntry& file : contents->files) found.push_back(file.id);
    }
    return found;
  }

  // The level's files as the plain statement orders them.
  std::vector<int64_t> statement_ids(const FolderQuery& query, std::string_view also = "1") const {
    const std::string_view dir = query.direction == SortDirection::kAsc ? "ASC" : "DESC";
    const std::string key = query.sort == models::SortColumn::kName ? "name COLLATE NOCASE"
                            : query.sort == models::SortColumn::kSize ? "size"
                                                                      : "modified_at";
    const bool remote = query.source_id == remote_;
    auto found = catalogue_.db().with_writer([&](Connection& conn) {
      return conn.query_rows(
          fmt::format("SELECT id FROM files WHERE source_id = ?1 AND parent_path = ?2{} AND "
                      "archive_id IS NULL AND (is_hidden = 0 OR ?3) AND {} ORDER BY {} {}, id {}",
                      remote ? " COLLATE NOCASE" : "", also, key, dir, dir),
          [](const Row& row) { return row.int64(0); }, query.source_id, query.folder,
          query.show_hidden);
    });
    EXPECT_TRUE(found) << found.error().message();
    return found.value_or(std::vector<int64_t>{});
  }

  testing::TestCatalogue catalogue_;
  int64_t source_ = 0;
  int64_t remote_ = 0;
};

TEST_F(FolderOrderPageTest, PagesBySizeOrDateAreThoseOfTheWholeLevel) {
  struct Level {
    bool remote;
    const char* folder;
  };
  for (const Level level : {Level{false, "/data/most"},
                            {false, "/data/last"},
                            {false, "/data/Most"},
                            {false, "/data/rest"},
                            {false, "/data/woven"},
                            {false, "/data/weft"},
                            {false, "/data/far"},
                            {true, "/docs"}}) {
    for (models::SortColumn sort : {models::SortColumn::kSize, models::SortColumn::kModifiedAt}) {
      for (SortDirection direction : {SortDirection::kAsc, SortDirection::kDesc}) {
        for (bool hidden : {false, true}) {
          FolderQuery query{level.remote ? remote_ : source_, level.folder, sort, direction,
                            hidden, std::nullopt};
          const std::vector<int64_t> whole = statement_ids(query);
          ASSERT_FALSE(whole.empty()) << level.folder;
          const std::string asked = fmt::format(
              "{} by {} {}{}", level.folder, sort == models::SortColumn::kSize ? "size" : "date",
              direction == SortDirection::kAsc ? "asc" : "desc", hidden ? " with hidden files" : "");
          EXPECT_EQ(ids(query), whole) << asked << ", whole";
          for (size_t limit : {1, 299, 300}) {
            query.limit = static_cast<int64_t>(limit);
            const std::vector<int64_t> expected(
                whole.begin(),
                whole.begin() + static_cast<std::ptrdiff_t>(std::min(limit, whole.size())));
            EXPECT_EQ(ids(query), expected) << asked << ", limit " << limit;
          }
        }
      }
    }
  }
}

// The whole level is read in id order and put in the level's order: by name both ways, with
// hidden files or not, under a filter, on a local and a remote source.
TEST_F(FolderOrderPageTest, TheWholeLevelIsThatOfThePlainStatement) {
  models::FilterCriteria dated;
  dated.date_range = models::DateRange{models::DatePreset::kCustomRange, 1010, 1020};
  struct Asked {
    bool remote;
    const char* folder;
    models::SortColumn sort;
    std::optional<models::FilterCriteria> filters;
    const char* also;
  };
  for (const Asked& asked :
       {Asked{false, "/data/most", models::SortColumn::kName, {}, "1"},
        {false, "/data/Most", models::SortColumn::kName, {}, "1"},
        {false, "/data/woven", models::SortColumn::kName, {}, "1"},
        {false, "/data/far", models::SortColumn::kName, {}, "1"},
        {true, "/DOCS", models::SortColumn::kName, {}, "1"},
        {false, "/data/most", models::SortColumn::kModifiedAt, dated,
         "modified_at BETWEEN 1010 AND 1020"},
        {false, "/data/most", models::SortColumn::kName, dated,
         "modified_at BETWEEN 1010 AND 1020"}}) {
    for (SortDirection direction : {SortDirection::kAsc, SortDirection::kDesc}) {
      for (bool hidden : {false, true}) {
        const FolderQuery query{asked.remote ? remote_ : source_, asked.folder, asked.sort,
                                direction, hidden, std::nullopt};
        const std::vector<int64_t> expected = statement_ids(query, asked.also);
        ASSERT_FALSE(expected.empty()) << asked.folder;
        EXPECT_EQ(ids(query, asked.filters), expected)
            << asked.folder << (direction == SortDirection::kAsc ? " asc" : " desc")
            << (hidden ? " with hidden files" : "") << (asked.filters ? " dated" : "");
      }
    }
  }
  // The entries are those of the rows, every column read.
  auto contents = query_folder_contents(
      catalogue_.db(), FolderQuery{source_, "/data/far", models::SortColumn::kName,
                                   SortDirection::kAsc, true, std::nullopt},
      std::nullopt, {});
  ASSERT_TRUE(contents) << contents.error().message();
  ASSERT_EQ(contents->files.size(), 4u);
  EXPECT_EQ(contents->files[0].name, "f2000000");
  EXPECT_EQ(contents->files[0].path, "/data/far/f2000000");
  EXPECT_EQ(contents->files[0].extension, std::nullopt);
  EXPECT_EQ(contents->files[0].source_id, source_);
}

}  // namespace
}  // namespace kendrivel::persistence
