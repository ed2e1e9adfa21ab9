// The tag store's reads of many files, on a real catalogue: how the ids are cut into IN lists.
#include "persistence/tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "support/catalogue.h"

namespace kendrivel::persistence {
namespace {

TEST(TagStoreReads, IdsGoInListsOfAtMost500InsideOneTransaction) {
  testing::TestCatalogue catalogue;
  const int64_t source = catalogue.add_local_source("s", "/s");
  const int64_t file = catalogue.add_file(source, "/f");
  catalogue.exec("INSERT INTO tags (name, created_at) VALUES ('t', 1)");
  catalogue.exec("INSERT INTO file_tags (file_id, tag_id, created_at) SELECT ?1, id, 1 FROM tags",
                 file);

  // 1,200 distinct ids, the tagged file first and again last.
  std::vector<int64_t> ids(1199);
  std::iota(ids.begin(), ids.end(), file);
  ids.push_back(file);

  testing::StatementTrace trace(catalogue.db());
  auto map =
      catalogue.db().with_writer([&](Connection& conn) { return load_tags_for_files(conn, ids); });
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_EQ(map->files.size(), 1u);
  EXPECT_EQ(map->files.at(file).size(), 1u);

  std::vector<size_t> list_sizes;
  for (const std::string& sql : trace.starting_with("SELECT ft.file_id")) {
    list_sizes.push_back(std::count(sql.begin(), sql.end(), '?'));
  }
  EXPECT_EQ(list_sizes, (std::vector<size_t>{500, 500, 199}));
  EXPECT_EQ(trace.starting_with("BEGIN").size(), 1u);
  EXPECT_EQ(trace.starting_with("COMMIT").size(), 1u);
}

}  // namespace
}  // namespace kendrivel::persistence
