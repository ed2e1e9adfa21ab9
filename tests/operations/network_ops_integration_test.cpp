// The shared pieces of network file operations: remote path text, the catalogue rows written
// after a remote change (on a real catalogue file), and local folder trees on real folders.
#include "operations/network_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/catalogue.h"
#include "support/temp_dir.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;

// A parent without a leading slash gains one, and repeated slashes at either end collapse:
// "//docs/x//" gives "/docs/x/a.txt".
TEST(RemotePathTextTest, JoinTrimsEverySlashOfTheParent) {
  for (auto [parent, expected] : {std::pair{"/", "/a.txt"},
                                  {"", "/a.txt"},
                                  {"docs", "/docs/a.txt"},
                                  {"/docs/", "/docs/a.txt"},
                                  {"//docs/x//", "/docs/x/a.txt"}}) {
    EXPECT_EQ(join_remote_path(parent, "a.txt"), expected) << parent;
  }
}

TEST(RemotePathTextTest, LikeEscapesDoNotDoubleEachOther) {
  // Each special character is escaped once. If '%' were escaped before the backslash, "50%" would
  // become "50\%" and then "50\\%", which LIKE reads as a literal backslash followed by a
  // wildcard.
  EXPECT_EQ(escape_like_pattern("50%_a\\b"), "50\\%\\_a\\\\b");
  EXPECT_EQ(escape_like_pattern("/photos/2024"), "/photos/2024");
}

class NetworkRowsTest : public ::testing::Test {
 protected:
  // Reads the count stored in the source row, not the number of file rows. A missing value gives
  // -1, which no expected count equals.
  int64_t file_count() const {
    return catalogue_.scalar("SELECT file_count FROM sources WHERE id = ?1", source_).value_or(-1);
  }
  testing::TestCatalogue catalogue_;
  int64_t source_ = catalogue_.add_remote_source("network", "NAS", "nas-1");
};

TEST_F(NetworkRowsTest, InsertOfAnIndexedPathUpdatesTheRowAndKeepsTheCount) {
  const network::RemoteEntry entry{12, 1700000000, "/docs/a.txt", "a.txt", false};
  ASSERT_TRUE(insert_network_file_row(catalogue_.db(), source_, entry));
  EXPECT_EQ(file_count(), 1);
  // Same path, new size and no time. The row must be updated in place: a second row would raise
  // the count and split the remote_id.
  ASSERT_TRUE(insert_network_file_row(catalogue_.db(), source_,
                                      {99, std::nullopt, "/docs/a.txt", "a.txt", false}));
  EXPECT_EQ(file_count(), 1);
  EXPECT_EQ(catalogue_.scalar("SELECT COUNT(*) FROM files WHERE remote_id = '/docs/a.txt' AND "
                              "parent_path = '/docs' AND size = 99"),
            1);
}

TEST_F(NetworkRowsTest, MovedRowTakesTheNewPathAndKeepsWhatTheEntryLacks) {
  ASSERT_TRUE(insert_network_file_row(catalogue_.db(), source_,
                                      {12, 1700000000, "/a/old.txt", "old.txt", false}));
  const int64_t id = catalogue_.scalar("SELECT id FROM files WHERE path = '/a/old.txt'").value();
  // The extension is stored in lower case. A name that only starts with a dot has none and gives
  // NULL, while a trailing dot gives an empty text, which is kept distinct from NULL.
  for (auto [name, extension] :
       {std::pair<const char*, std::optional<std::string>>{"Report.PDF", "pdf"},
        {".profile", std::nullopt},
        {"draft.", ""}}) {
    const std::string path = std::string("/b/") + name;
    // The same row moves three times, without a size or time in the entry, so 12 and 1700000000
    // must survive each pass. "Report.PDF" reads back as "pdf|/b/Report.PDF|/b|12|1700000000".
    update_moved_file_row(catalogue_.db(), id, {std::nullopt, std::nullopt, path, name, false});
    auto row = catalogue_.db().with_reader([&](persistence::Connection& conn) {
      return conn.query_row(
          "SELECT extension, remote_id, parent_path, size, modified_at FROM files WHERE id = ?1",
          [](const persistence::Row& row) -> Result<std::string> {
            return fmt::format("{}|{}|{}|{}|{}", row.optional_text(0).value_or("NULL"), row.text(1),
                               row.text(2), row.int64(3), row.int64(4));
          },
          id);
    });
    ASSERT_TRUE(row) << row.error().message();
    EXPECT_EQ(*row, fmt::format("{}|{}|/b|12|1700000000", extension.value_or("NULL"), path));
  }
}

TEST_F(NetworkRowsTest, DeletesLowerTheCount) {
  for (const char* path : {"/x.txt", "/y.txt"}) {
    // path + 1 skips the leading slash, so "/x.txt" gets the name "x.txt".
    ASSERT_TRUE(insert_network_file_row(catalogue_.db(), source_,
                                        {1, std::nullopt, path, path + 1, false}));
  }
  delete_file_row_by_path(catalogue_.db(), source_, "/x.txt");
  EXPECT_EQ(file_count(), 1);
  // Only the row's id is passed, so the source whose count falls has to be found from the row
  // itself.
  delete_file_row_by_id(catalogue_.db(),
                        catalogue_.scalar("SELECT id FROM files WHERE path = '/y.txt'").value());
  EXPECT_EQ(file_count(), 0);
}

TEST(LocalTreesTest, CountsFilesOnlyAndCopiesIntoMissingParents) {
  testing::TempDir dir;
  testing::write_file(dir / "src/a.txt", "a");
  testing::write_file(dir / "src/b.txt", "b");
  testing::write_file(dir / "src/sub/c.txt", "c");
  fs::create_symlink(dir / "src", dir / "src/sub/loop");  // a cycle that must not be walked
  EXPECT_EQ(count_local_files(dir / "missing"), 0u);
  // The link counts as one entry and is not followed, or the cycle would never end.
  EXPECT_EQ(count_local_files(dir / "src"), 4u);  // three files and the link

  ASSERT_TRUE(copy_local_tree(dir / "src", dir / "deep/down/dst"));
  EXPECT_EQ(testing::read_file(dir / "deep/down/dst/sub/c.txt"), "c");
  // One less than in the source: the three files arrive and the link is not carried over.
  EXPECT_EQ(count_local_files(dir / "deep/down/dst"), 3u);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // system's reason after it open.
  EXPECT_EQ(copy_local_tree(dir / "missing", dir / "dst2")
                .error()
                .message()
                .rfind("Failed to read folder: ", 0),
            0u);
}

}  // namespace
}  // namespace kendrivel::operations
