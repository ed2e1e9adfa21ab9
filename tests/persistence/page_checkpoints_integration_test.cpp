// Deep pages started from remembered rows are the pages of the plain statement: in both
// directions, with ties in the sort column, past the end, after writes, which make the
// remembered rows stale, and on connections that see different states of the catalogue.
#include "persistence/page_checkpoints.h"

#include <gtest/gtest.h>

#include <limits>

#include <fmt/format.h>

#include "persistence/listing_indexes.h"
#include "support/catalogue.h"

namespace kendrivel::persistence {
namespace {

class PageCheckpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(build_listing_indexes(catalogue.db()));
    source = catalogue.add_local_source("Deep", "/deep");
    // Names that differ only in ASCII case, sizes and dates shared by many rows, hidden files
    // and an archive member among them.
    for (int i = 0; i < 61; ++i) {
      const int64_t id = catalogue.add_file(
          source, fmt::format("/deep/d{}/{}{}.txt", i, i % 3 == 0 ? "File" : "file", i % 20));
      catalogue.exec("UPDATE files SET size = ?1, modified_at = ?2, is_hidden = ?3 WHERE id = ?4",
                     i % 4, 1000 + i % 9, i % 13 == 0 ? 1 : 0, id);
    }
    const int64_t zip = catalogue.add_file(source, "/deep/pack.zip");
    catalogue.add_file(source, "/deep/pack.zip/inside.txt", zip);
  }

  static KeysetListing listing(std::string_view index, std::string_view column,
                               std::string_view order_by, bool descending, int64_t source) {
    return KeysetListing{fmt::format("FROM files INDEXED BY {} WHERE source_id = ?1 AND "
                                     "archive_id IS NULL AND is_hidden = 0",
                                     index),
                         std::string(column), std::string(order_by), descending, source};
  }

  std::vector<KeysetListing> listings() const {
    return {
        listing("idx_files_source_name_listing", "name COLLATE NOCASE",
                "name COLLATE NOCASE ASC, files.id ASC", false, source),
        listing("idx_files_source_name_listing", "name COLLATE NOCASE",
                "name COLLATE NOCASE DESC, files.id DESC", true, source),
        listing("idx_files_source_size_listing", "size", "size ASC, files.id ASC", false, source),
        listing("idx_files_source_modified_listing", "modified_at",
                "modified_at DESC, files.id DESC", true, source),
    };
  }

  std::vector<int64_t> page_ids(PageCheckpoints& checkpoints, const KeysetListing& of,
                                int64_t limit, int64_t offset) {
    auto page = catalogue.db().with_reader(
        [&](Connection& conn) { return checkpoints.read_page(conn, of, limit, offset); });
    EXPECT_TRUE(page) << page.error().message();
    std::vector<int64_t> ids;
    if (page) {
      for (const auto& entry : *page) ids.push_back(entry.id);
    }
    return ids;
  }

  // Every page asked in the order given matches the plain statement's page.
  void expect_plain_pages(PageCheckpoints& checkpoints, const std::vector<int64_t>& offsets) {
    for (const KeysetListing& of : listings()) {
      for (int64_t offset : offsets) {
        for (int64_t limit : {1, 4, 9}) {
          EXPECT_EQ(page_ids(checkpoints, of, limit, offset), page_ids(plain, of, limit, offset))
              << of.order_by << " offset " << offset << " limit " << limit;
        }
      }
    }
  }

  testing::TestCatalogue catalogue;
  int64_t source = 0;
  PageCheckpoints plain{std::numeric_limits<int64_t>::max()};
};

TEST_F(PageCheckpointsTest, DeepPagesAreThePlainPagesInAnyOrderOfAsking) {
  std::vector<int64_t> rising, falling;
  for (int64_t offset = 0; offset <= 60; ++offset) rising.push_back(offset);
  falling.assign(rising.rbegin(), rising.rend());
  PageCheckpoints checkpoints(4);
  // Far pages first (one walk), then near ones (remembered rows), then the rest upwards
  // (walks resumed from the last remembered row).
  expect_plain_pages(checkpoints, falling);
  PageCheckpoints resumed(5);
  expect_plain_pages(resumed, rising);
  EXPECT_TRUE(page_ids(checkpoints, listings()[0], 10, 57).empty());
  EXPECT_TRUE(page_ids(resumed, listings()[2], 10, 1000).empty());
}

TEST_F(PageCheckpointsTest, WritesMakeTheRememberedRowsStale) {
  PageCheckpoints checkpoints(4);
  const std::vector<int64_t> offsets = {40, 8, 20, 33};
  for (const char* write : {"DELETE FROM files WHERE id % 5 = 1",
                            "UPDATE files SET name = 'a' || name, size = size + 7 WHERE id % 3 = 0",
                            "UPDATE files SET is_hidden = 1 WHERE id % 4 = 0"}) {
    expect_plain_pages(checkpoints, offsets);
    catalogue.exec(write);
  }
  expect_plain_pages(checkpoints, offsets);
}

// A connection's remembered rows are not another's: each sees the catalogue as of its own
// last read, and one still reading an older state must not lend its rows to a newer one.
TEST_F(PageCheckpointsTest, AnOlderSnapshotOnAnotherConnectionKeepsItsOwnRows) {
  PageCheckpoints checkpoints(4);
  auto older = Connection::open(catalogue.db().path(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(older);
  ASSERT_TRUE(older->execute_batch("BEGIN"));
  const auto of = listings()[0];
  auto before = checkpoints.read_page(*older, of, 5, 30);
  ASSERT_TRUE(before);
  catalogue.exec("DELETE FROM files WHERE id % 2 = 0");
  // The newer state, then the older one again on its open transaction.
  EXPECT_EQ(page_ids(checkpoints, of, 5, 20), page_ids(plain, of, 5, 20));
  auto again = checkpoints.read_page(*older, of, 5, 30);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), before->size());
  for (size_t i = 0; i < before->size(); ++i) EXPECT_EQ((*again)[i].id, (*before)[i].id);
}

}  // namespace
}  // namespace kendrivel::persistence
