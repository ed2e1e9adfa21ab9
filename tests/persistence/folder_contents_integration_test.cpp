// A long folder's first page by name, read from the (source, parent, name) index a range of
// first characters at a time, against the same page picked from the whole level once the index
// is gone: names that share long prefixes, letter case twins, accents, punctuation and symbols
// that the views order apart from NOCASE, characters the order ignores, other scripts, hidden
// names, archive members and files in subfolders, asked with pages of every size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "persistence/deferred.h"
#include "persistence/folder_contents.h"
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

}  // namespace
}  // namespace kendrivel::persistence
