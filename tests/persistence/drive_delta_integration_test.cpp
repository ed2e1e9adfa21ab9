// Pages of a change feed that names each item's parent by id (OneDrive), applied to a real
// catalogue file: any order, repeats, renames and moves of folders with everything below them,
// deletions that carry only an id, and the names and depths the catalogue refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "persistence/remote_delta.h"
#include "support/catalogue.h"

namespace kendrivel::persistence {
namespace {

using testing::TestCatalogue;

RemoteChange item(std::string id, std::string parent, std::string name, bool folder) {
  RemoteChange change;
  change.remote_id = std::move(id);
  change.parent_id = std::move(parent);
  change.name = std::move(name);
  change.is_folder = folder;
  if (!folder) change.size = 3;
  return change;
}
RemoteChange folder(std::string id, std::string parent, std::string name) {
  return item(std::move(id), std::move(parent), std::move(name), true);
}
RemoteChange file(std::string id, std::string parent, std::string name) {
  return item(std::move(id), std::move(parent), std::move(name), false);
}
RemoteChange root() {
  RemoteChange change = folder("ROOT", "", "root");
  change.parent_id.reset();
  change.is_root = true;
  return change;
}
RemoteChange gone(std::string id) {
  RemoteChange change;
  change.remote_id = std::move(id);
  change.deleted = true;
  return change;
}

class DriveDeltaTest : public ::testing::Test {
 protected:
  DriveDeltaTest() { source_ = catalogue_.add_remote_source("cloud", "Drive", "acct"); }

  void apply(std::vector<RemoteChange> page) {
    ASSERT_TRUE(
        apply_drive_delta_batch(catalogue_.db(), source_, page, nullptr, counts_, 0, nullptr));
  }

  // "folder <path>" and "file <path> <remote id>" of every row, and the stored file count.
  std::set<std::string> rows() const {
    auto read = catalogue_.db().with_reader([&](Connection& conn) {
      return conn.query_rows(
          "SELECT 'folder ' || path || ' ' || parent_path FROM folders WHERE source_id = ?1 "
          "UNION ALL SELECT 'file ' || path || ' ' || remote_id || ' ' || parent_path FROM files "
          "WHERE source_id = ?1",
          text_column, source_);
    });
    EXPECT_TRUE(read);
    std::set<std::string> all(read->begin(), read->end());
    const auto files = std::count_if(
        all.begin(), all.end(), [](const std::string& row) { return row.starts_with("file"); });
    EXPECT_EQ(catalogue_.scalar("SELECT file_count FROM sources WHERE id = ?1", source_), files);
    return all;
  }

  TestCatalogue catalogue_;
  int64_t source_ = 0;
  DeltaCounts counts_;
};

TEST_F(DriveDeltaTest, ChildrenBeforeParentsAcrossPagesAndRepeatsBuildTheTree) {
  // The deepest items first, the root last, one item twice with a newer size.
  apply({file("f", "C", "f.txt"), folder("C", "B", "C"), file("f", "C", "f.txt")});
  EXPECT_TRUE(rows().empty()) << "items wait for their parents";
  RemoteChange grown = file("f", "C", "f.txt");
  grown.size = 9;
  apply({folder("B", "A", "B b"), folder("A", "ROOT", "A"), grown, root()});
  EXPECT_EQ(rows(),
            (std::set<std::string>{"folder /A /", "folder /A/B b /A", "folder /A/B b/C /A/B b",
                                   "file /A/B b/C/f.txt f /A/B b/C"}));
  EXPECT_EQ(catalogue_.scalar("SELECT size FROM files WHERE remote_id = 'f'"), 9);
  EXPECT_EQ(counts_.added, 1);
}

// An upload writes its file's row at once; the feed's first report of the file is still the
// file's arrival, and only a later report of other content an update.
TEST_F(DriveDeltaTest, AFileUploadedHereCountsAsAddedWhenTheFeedFirstReportsIt) {
  apply({root()});
  catalogue_.add_file(source_, "/up.txt", std::nullopt, "u");
  catalogue_.exec("UPDATE sources SET file_count = 1 WHERE id = ?1", source_);
  apply({file("u", "ROOT", "up.txt")});
  EXPECT_EQ(counts_.added, 1);
  EXPECT_EQ(counts_.updated, 0);
  RemoteChange edited = file("u", "ROOT", "up.txt");
  edited.size = 7;
  apply({file("u", "ROOT", "up.txt"), edited});
  apply({edited});
  EXPECT_EQ(counts_.added, 1);
  EXPECT_EQ(counts_.updated, 1);
  EXPECT_EQ(rows(), (std::set<std::string>{"file /up.txt u /"}));
}

TEST_F(DriveDeltaTest, RenamedAndMovedFoldersTakeEveryRowBelowAndKeepAssignments) {
  apply({root(), folder("A", "ROOT", "A"), folder("B", "A", "B"), folder("C", "B", "C"),
         file("f", "C", "f.txt"), file("g", "A", "g.txt"), folder("D", "ROOT", "D")});
  catalogue_.exec("INSERT INTO tags (name, created_at) VALUES ('kept', 0)");
  catalogue_.exec(
      "INSERT INTO file_tags (file_id, tag_id, created_at) SELECT id, 1, 0 FROM files "
      "WHERE remote_id IN ('f', 'g')");

  // Graph reports a renamed folder alone.
  apply({folder("A", "ROOT", "Z")});
  EXPECT_EQ(rows(), (std::set<std::string>{"folder /Z /", "folder /Z/B /Z", "folder /Z/B/C /Z/B",
                                           "folder /D /", "file /Z/B/C/f.txt f /Z/B/C",
                                           "file /Z/g.txt g /Z"}));
  // A folder moved under another, and a file moved under a folder that arrives after it.
  apply({folder("B", "D", "B"), file("g", "E", "g.txt"), folder("E", "D", "E")});
  EXPECT_EQ(rows(), (std::set<std::string>{
                        "folder /Z /", "folder /D /", "folder /D/B /D", "folder /D/B/C /D/B",
                        "folder /D/E /D", "file /D/B/C/f.txt f /D/B/C", "file /D/E/g.txt g /D/E"}));
  EXPECT_EQ(catalogue_.scalar("SELECT count(*) FROM file_tags"), 2);

  // Deletions carry only the id; a folder takes what lies below it.
  apply({gone("B"), gone("never-seen")});
  EXPECT_EQ(rows(), (std::set<std::string>{"folder /Z /", "folder /D /", "folder /D/E /D",
                                           "file /D/E/g.txt g /D/E"}));
  EXPECT_EQ(catalogue_.scalar("SELECT count(*) FROM drive_items WHERE item_id IN ('B', 'C', 'f')"),
            0);
  // The last occurrence of an item wins, whichever it is.
  apply({file("h", "D", "h.txt"), gone("h"), gone("g"), file("g", "D", "g2.txt")});
  EXPECT_EQ(rows(), (std::set<std::string>{"folder /Z /", "folder /D /", "folder /D/E /D",
                                           "file /D/g2.txt g /D"}));
}

TEST_F(DriveDeltaTest, NamesAFileSystemCannotHoldAreRefusedOneByOne) {
  apply({root(), file("e", "ROOT", ""), file("d", "ROOT", "."), folder("dd", "ROOT", ".."),
         file("below", "dd", "escaped.txt"), file("s", "ROOT", "a/b"),
         file("n", "ROOT", std::string("keep\0evil.txt", 13)), file("u", "ROOT", "\xff.txt"),
         file("ok", "ROOT", "ok.txt")});
  EXPECT_EQ(rows(), (std::set<std::string>{"file /ok.txt ok /"}));
  EXPECT_EQ(counts_.skipped, 6);
  // A refused folder renamed to a good name brings what waited below it.
  apply({folder("dd", "ROOT", "fine")});
  EXPECT_EQ(rows(), (std::set<std::string>{"file /ok.txt ok /", "folder /fine /",
                                           "file /fine/escaped.txt below /fine"}));
  // Renamed to a bad name again, its rows go and its items wait.
  apply({folder("dd", "ROOT", "..")});
  EXPECT_EQ(rows(), (std::set<std::string>{"file /ok.txt ok /"}));
}

TEST_F(DriveDeltaTest, AChainOfTenThousandFoldersStopsAtTheDepthLimitInLinearTime) {
  std::vector<RemoteChange> page;
  constexpr int kChain = 10'000;
  page.push_back(file("leaf", "F" + std::to_string(kChain - 1), "leaf.txt"));
  for (int i = kChain - 1; i >= 0; --i) {
    page.push_back(
        folder("F" + std::to_string(i), i == 0 ? "ROOT" : "F" + std::to_string(i - 1), "d"));
  }
  page.push_back(root());
  const auto start = std::chrono::steady_clock::now();
  apply(page);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(catalogue_.scalar("SELECT count(*) FROM folders WHERE source_id = ?1", source_),
            static_cast<int64_t>(kMaxRemoteDepth));
  EXPECT_EQ(catalogue_.scalar("SELECT max(length(path)) FROM folders"),
            static_cast<int64_t>(2 * kMaxRemoteDepth));
  EXPECT_EQ(catalogue_.scalar("SELECT count(*) FROM files"), 0);
  // A path per folder of the whole chain would take minutes; the bounded walk takes a blink.
  EXPECT_LT(took, std::chrono::seconds(20));
}

// Feeds that name items by path (Dropbox) are held to the same names: no path climbs above the
// source's root, and a deletion of such a path removes nothing.
TEST(RemoteDeltaPaths, PathsThatClimbOrHoldNoNameAreSkipped) {
  TestCatalogue catalogue;
  const int64_t source = catalogue.add_remote_source("cloud", "Box", "acct");
  catalogue.add_file(source, "/kept.txt", std::nullopt, std::optional<std::string>("k"));
  catalogue.exec("UPDATE sources SET file_count = 1 WHERE id = ?1", source);
  std::vector<RemoteChange> page;
  for (const char* path :
       {"/../../escaped.txt", "/a/./b.txt", "/", "/a//b.txt", "/a/", "relative.txt", "/good.txt"}) {
    RemoteChange change;
    change.remote_id = path;
    change.path = path;
    change.name = "n";
    page.push_back(change);
  }
  RemoteChange climbing;
  climbing.remote_id = "unknown";
  climbing.path = "/..";
  climbing.deleted = true;
  page.push_back(climbing);
  DeltaCounts counts;
  ASSERT_TRUE(
      apply_cloud_delta_batch(catalogue.db(), source, page, nullptr, counts, 0, nullptr, nullptr));
  EXPECT_EQ(counts.skipped, 6);
  EXPECT_EQ(counts.added, 1);
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM files WHERE source_id = ?1", source), 2);
}

}  // namespace
}  // namespace kendrivel::persistence
