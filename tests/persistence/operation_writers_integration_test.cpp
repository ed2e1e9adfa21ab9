/*
 * Checks the writers that keep the catalogue in step with renames, moves, copies and deletions of
 * files and folders. Each test starts from one source with eleven folders whose names are easily
 * confused, runs writers on some of them and reads the tables back with plain SQL. Besides the
 * changed rows, the tests look at neighbours that must stay as they were, and at
 * sources.file_count, a stored number that has to stay equal to the rows. Adding files through the
 * fixture does not raise that number, so tests that do so correct it by hand.
 */
#include "persistence/operation_writers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "persistence/paths.h"
#include "support/catalogue.h"

namespace kendrivel::persistence {
namespace {

using testing::TestCatalogue;

// A source with files and folder rows under awkward sibling names.
class OperationWritersTest : public ::testing::Test {
 protected:
  // Under LIKE, '_' stands for one character and '%' for a run of them, so a_b would also match
  // aXb and a-b, and 50% would match 500 and 50 percent. Docs and docs differ only in case, and a
  // backslash is part of a name. Every folder gets two files and two folder rows, 22 of each in
  // all, so the size of a subtree is known.
  void SetUp() override {
    source = catalogue.add_local_source("Data", "/data");
    // add_file() writes tag_id 1 literally, so this has to be the first tag of a new catalogue and
    // must come before the files.
    catalogue.exec("INSERT INTO tags (name, created_at) VALUES ('t', 0)");
    for (const char* folder : {"Docs", "docs", "a_b", "aXb", "a-b", "50%", "500", "50 percent",
                               "Dokumente/Übersicht", "back\\slash", "back"}) {
      add_folder(fmt::format("/data/{}", folder));
      add_file(fmt::format("/data/{}/f.txt", folder));
      add_folder(fmt::format("/data/{}/in", folder));
      add_file(fmt::format("/data/{}/in/g.txt", folder));
    }
    // Counts the whole files table, which is right only while this is the one source with files.
    catalogue.exec("UPDATE sources SET file_count = (SELECT count(*) FROM files) WHERE id = ?1",
                   source);
  }

  // Gives the file one tag, so that file_tags shows whether rows were kept or went with their
  // file. A caller that adds files after SetUp() must raise file_count itself before
  // expect_count_matches().
  int64_t add_file(const std::string& path) {
    const int64_t id = catalogue.add_file(source, path);
    catalogue.exec("INSERT INTO file_tags (file_id, tag_id, created_at) VALUES (?1, 1, 0)", id);
    return id;
  }
  // Writes the row of this path alone and none for its ancestors, so /data/Dokumente has no row.
  // The path must have a final component, since the name is taken from it.
  void add_folder(const std::string& path) {
    catalogue.exec(
        "INSERT INTO folders (source_id, path, name, created_at, parent_path) "
        "VALUES (?1, ?2, ?3, 0, ?4)",
        source, path, *final_component(path), parent_path_of(path));
  }

  // Every file and folder path under /data/<folder>, in order.
  std::vector<std::string> under(std::string_view table, std::string_view folder) const {
    // substr() with '=' is exact in case and knows no wildcards, so the check does not share the
    // pitfalls it looks for. substr() counts characters while size() counts bytes, so the prefix
    // must be ASCII. A trailing slash leaves out the folder's own row; without one that row is
    // included, as is any sibling whose name begins the same way.
    auto rows = catalogue.db().with_reader([&](Connection& conn) {
      return conn.query_rows(
          fmt::format("SELECT path || ' <' || parent_path FROM {} WHERE substr(path, 1, ?1) = ?2 "
                      "ORDER BY path",
                      table),
          text_column, static_cast<int64_t>(folder.size()), folder);
    });
    return *rows;
  }

  // Archive members count too, since the query filters by source alone. Other sources need a check
  // of their own.
  void expect_count_matches() const {
    EXPECT_EQ(catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", source),
              catalogue.scalar("SELECT count(*) FROM files WHERE source_id = ?1", source));
  }

  TestCatalogue catalogue;
  int64_t source = 0;
};

TEST_F(OperationWritersTest, DeletingAFolderTakesOnlyItsOwnSubtree) {
  const Database& db = catalogue.db();
  const int64_t tags_before = *catalogue.scalar("SELECT count(*) FROM file_tags");
  for (const char* folder : {"a_b", "50%", "Docs", "back\\slash"}) {
    // The 2 stands for f.txt and in/g.txt.
    auto removed = delete_subtree_rows(db, source, fmt::format("/data/{}", folder));
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(*removed, 2) << folder;
    // Here the 2 includes the folder's own row beside that of its subfolder in.
    auto folders = delete_folder_subtree(db, source, fmt::format("/data/{}", folder));
    ASSERT_TRUE(folders);
    EXPECT_EQ(*folders, 2) << folder;
    expect_count_matches();
  }
  for (const char* survivor : {"/data/aXb/", "/data/a-b/", "/data/500/", "/data/50 percent/",
                               "/data/docs/", "/data/back/"}) {
    EXPECT_EQ(under("files", survivor).size(), 2u) << survivor;
    // The trailing slash leaves out the survivor's own row, so only its subfolder in is counted.
    EXPECT_EQ(under("folders", survivor).size(), 1u) << survivor;
  }
  // Four folders with two tagged files each are gone: 22 tags become 14.
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM file_tags"), tags_before - 8);
  EXPECT_FALSE(delete_subtree_rows(db, source, ""));  // would be every row of the source
  EXPECT_FALSE(delete_folder_subtree(db, source, ""));
  expect_count_matches();
}

TEST_F(OperationWritersTest, RenamingAFolderRewritesItsSubtreeOnly) {
  const Database& db = catalogue.db();
  // The old name holds a letter of more than one byte in UTF-8, so a prefix cut that mixed up
  // bytes and characters would damage the rest of each path.
  ASSERT_TRUE(rename_local_folder_rows(db, "/data/Dokumente/Übersicht", "/data/Dokumente/Summary",
                                       source, "Summary"));
  EXPECT_EQ(
      under("files", "/data/Dokumente/"),
      (std::vector<std::string>{"/data/Dokumente/Summary/f.txt </data/Dokumente/Summary",
                                "/data/Dokumente/Summary/in/g.txt </data/Dokumente/Summary/in"}));
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM folders WHERE path = '/data/Dokumente/Summary' "
                             "AND name = 'Summary' AND parent_path = '/data/Dokumente'"),
            1);

  ASSERT_TRUE(rename_local_folder_rows(db, "/data/Docs", "/data/Reports", source, "Reports"));
  ASSERT_TRUE(rename_local_folder_rows(db, "/data/a_b", "/data/ab", source, "ab"));
  EXPECT_EQ(under("files", "/data/docs/").size(), 2u);
  EXPECT_EQ(under("files", "/data/aXb/").size(), 2u);
  EXPECT_EQ(under("files", "/data/Reports/").size(), 2u);
  EXPECT_EQ(under("folders", "/data/Reports"),
            (std::vector<std::string>{"/data/Reports </data", "/data/Reports/in </data/Reports"}));
  EXPECT_TRUE(under("files", "/data/Docs/").empty());
  // Every file had exactly one tag, so equal totals show that the renames dropped no tag row.
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM file_tags"),
            *catalogue.scalar("SELECT count(*) FROM files"));
}

TEST_F(OperationWritersTest, MovingAFolderRunsThreeSteps) {
  const Database& db = catalogue.db();
  // Each step has rows of its own: the two files below the folder, the one folder row below it
  // (in), and last the folder's own row, which the prefix rewrite does not touch.
  EXPECT_EQ(*rewrite_file_path_prefix(db, source, "/data/50%", "/data/docs/50%"), 2);
  EXPECT_EQ(*rewrite_folder_path_prefix(db, source, "/data/50%", "/data/docs/50%"), 1);
  EXPECT_EQ(*set_folder_path(db, source, "/data/50%", "/data/docs/50%"), 1);
  EXPECT_EQ(under("files", "/data/docs/50%/"),
            (std::vector<std::string>{"/data/docs/50%/f.txt </data/docs/50%",
                                      "/data/docs/50%/in/g.txt </data/docs/50%/in"}));
  EXPECT_EQ(under("folders", "/data/docs/50%"),
            (std::vector<std::string>{"/data/docs/50% </data/docs",
                                      "/data/docs/50%/in </data/docs/50%"}));
  EXPECT_EQ(under("files", "/data/500/").size(), 2u);

  // The parent is worked out from the new path; for a path at the top it is "/", as
  // parent_path_of() gives it.
  EXPECT_EQ(*set_folder_path(db, source, "/data/docs/50%/in", "/top"), 1);
  EXPECT_EQ(
      catalogue.scalar("SELECT count(*) FROM folders WHERE path = '/top' AND parent_path = '/'"),
      1);
  EXPECT_FALSE(rewrite_file_path_prefix(db, source, "", "/x"));
}

TEST_F(OperationWritersTest, SingleFileRenamesAndNetworkUpdates) {
  const Database& db = catalogue.db();
  const int64_t id = *catalogue.scalar("SELECT id FROM files WHERE path = '/data/docs/f.txt'");
  EXPECT_EQ(*rename_file_row(db, id, "F.md", std::string("md"), "/data/docs/F.md", "/data/docs"),
            1);
  // No row has this id: the call succeeds and reports 0 changed rows instead of an error.
  EXPECT_EQ(*rename_file_row(db, id + 10000, "x", std::nullopt, "/x", "/"), 0);

  // An absent size and time leave the stored values alone, here the 10 and 100 the row was added
  // with. The new path is also written to remote_id.
  EXPECT_EQ(*update_network_file_row(db, id, "G.md", std::string("md"), "/data/G.md", "/data",
                                     std::nullopt, std::nullopt),
            1);
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM files WHERE id = ?1 AND remote_id = "
                             "'/data/G.md' AND size = 10 AND modified_at = 100 AND name = 'G.md'",
                             id),
            1);
  EXPECT_EQ(
      *update_network_file_row(db, id, "G.md", std::string("md"), "/data/G.md", "/data", 5, 6), 1);
  // Checks both columns in one number: 5 * 10 + 6 = 56.
  EXPECT_EQ(catalogue.scalar("SELECT size * 10 + modified_at FROM files WHERE id = ?1", id), 56);
}

TEST_F(OperationWritersTest, DeletingFilesCountsArchiveMembers) {
  const Database& db = catalogue.db();
  const int64_t zip = add_file("/data/docs/pack.zip");
  catalogue.add_file(source, "/data/docs/pack.zip/one", zip);
  catalogue.add_file(source, "/data/docs/pack.zip/two", zip);
  // Belongs to the zip by archive_id although its path is not below that of the zip, which tells
  // membership apart from a path prefix.
  const int64_t member_only = catalogue.add_file(source, "/data/docs/member.txt", zip);
  // The zip and its three members are four new rows that the stored count does not know yet.
  catalogue.exec("UPDATE sources SET file_count = file_count + 4 WHERE id = ?1", source);

  ASSERT_TRUE(delete_file_at_path(db, source, "/data/docs/member.txt"));  // only a member has it
  EXPECT_TRUE(catalogue.scalar("SELECT 1 FROM files WHERE id = ?1", member_only));
  expect_count_matches();
  // Takes four rows, the zip and the three that name it in archive_id, so the count has to fall by
  // 4 and not by 1.
  ASSERT_TRUE(delete_file_at_path(db, source, "/data/docs/pack.zip"));
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM files WHERE archive_id = ?1", zip), 0);
  expect_count_matches();

  const int64_t other = catalogue.add_local_source("Other", "/other");
  const int64_t there = catalogue.add_file(other, "/other/x");
  catalogue.exec("UPDATE sources SET file_count = 1 WHERE id = ?1", other);
  const int64_t here = *catalogue.scalar("SELECT id FROM files WHERE path = '/data/a_b/f.txt'");
  // One call with ids from two sources and an id that no row has. Each source's count must drop by
  // its own share, and the unknown id does not fail the call.
  ASSERT_TRUE(delete_files_from_index(db, {here, there, 999999}));
  expect_count_matches();
  EXPECT_EQ(catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", other), 0);
  ASSERT_TRUE(delete_files_from_index(db, {}));

  const int64_t zip2 = add_file("/data/aXb/in/p.zip");
  catalogue.add_file(source, "/elsewhere/member", zip2);  // below the folder only by its archive
  catalogue.exec("UPDATE sources SET file_count = file_count + 2 WHERE id = ?1", source);
  auto removed = delete_subtree_rows(db, source, "/data/aXb");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 3);  // the rows the statement matched; the member went by cascade
  // The count has to fall by 4 although 3 was returned (21 + 2 - 4 = 19), so the returned number
  // is no measure for adjusting file_count.
  expect_count_matches();

  // The result tells whether a row was there, so a repeat gives false and not an error.
  EXPECT_TRUE(*delete_folder_row(db, source, "/data/500"));
  EXPECT_FALSE(*delete_folder_row(db, source, "/data/500"));
}

TEST_F(OperationWritersTest, CopiedFilesAndFolderUpkeepOnRealFolders) {
  testing::TempDir disk;
  // Resolves symlinks once, so that the source's root and all paths built from it below are
  // spelled the same way.
  const std::string root = std::filesystem::canonical(disk.path()).string();
  const int64_t local = catalogue.add_local_source("Disk", root);
  testing::write_file(fmt::format("{}/in/Copy.TXT", root), "12345");
  testing::write_file(fmt::format("{}/in/kept.txt", root), "1");
  const Database& db = catalogue.db();

  // No source is passed in; it is found from the path. The extension is stored in lower case while
  // the name keeps its own.
  EXPECT_EQ(insert_copied_file(db, fmt::format("{}/in/Copy.TXT", root)), true);
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM files WHERE source_id = ?1 AND name = "
                             "'Copy.TXT' AND extension = 'txt' AND size = 5 AND parent_path = ?2",
                             local, fmt::format("{}/in", root)),
            1);
  EXPECT_EQ(insert_copied_file(db, fmt::format("{}/in/Copy.TXT", root)), false);  // already indexed
  auto missing = insert_copied_file(db, fmt::format("{}/in/missing.txt", root));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            fmt::format("Failed to get metadata for {}/in/missing.txt: No such file or directory", root));
  // This file does not exist either, yet the answer is a plain false: a path outside every source
  // is not reported as a metadata error.
  EXPECT_EQ(insert_copied_file(db, "/not/a/source/file.txt"), false);
  // The byte 0xFF cannot occur in UTF-8, so the path is refused as an argument.
  EXPECT_EQ(insert_copied_file(db, "/bad/\xff").error().code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", local), 1);

  // The folder still holds an indexed file: nothing to record.
  ensure_folder_row(db, local, fmt::format("{}/in/kept.txt", root));
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM folders WHERE source_id = ?1", local), 0);
  catalogue.exec("DELETE FROM files WHERE source_id = ?1", local);
  // The path names a file, but the row is for its parent folder. Now that no indexed file stands
  // for the folder any more, it needs a row of its own to stay in the catalogue.
  ensure_folder_row(db, local, fmt::format("{}/in/kept.txt", root));
  EXPECT_EQ(
      catalogue.scalar("SELECT count(*) FROM folders WHERE source_id = ?1 AND name = 'in'", local),
      1);
  // The folder gone was never created on disk, so it gets no row and the count stays at 1.
  ensure_folder_row(db, local, fmt::format("{}/gone/x.txt", root));
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM folders WHERE source_id = ?1", local), 1);
}

TEST_F(OperationWritersTest, MovedRowsKeepTheirIdsAcrossSourcesAndReplaceStaleOnes) {
  const Database& db = catalogue.db();
  const int64_t other = catalogue.add_local_source("Other", "/other");
  // Already holds the path that the moved file will take, so the relocation has to clear it away.
  const int64_t stale = catalogue.add_file(other, "/other/a_b/f.txt");
  catalogue.add_file(other, "/other/keep.txt");
  catalogue.exec("UPDATE sources SET file_count = 2 WHERE id = ?1", other);
  const int64_t moved = *catalogue.scalar("SELECT id FROM files WHERE path = '/data/a_b/f.txt'");

  ASSERT_TRUE(relocate_folder_rows(db, source, other, "/data/a_b", "/other/a_b", "a_b"));
  EXPECT_EQ(catalogue.scalar("SELECT source_id FROM files WHERE id = ?1 AND path = "
                             "'/other/a_b/f.txt' AND parent_path = '/other/a_b'",
                             moved),
            other);
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM files WHERE id = ?1", stale), 0);
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM file_tags WHERE file_id = ?1", moved), 1);
  EXPECT_EQ(catalogue.scalar("SELECT parent_path = '/other' FROM folders WHERE path = '/other/a_b'"),
            1);
  EXPECT_EQ(under("files", "/data/aXb/").size(), 2u);
  // Two rows, less the stale one, plus f.txt and in/g.txt, make 3.
  EXPECT_EQ(catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", other), 3);
  expect_count_matches();

  const int64_t file = *catalogue.scalar("SELECT id FROM files WHERE path = '/data/aXb/f.txt'");
  // The target path is taken by the existing keep.txt. That row goes as the moved one arrives, so
  // the count of other stays at 3 while that of source drops by one.
  ASSERT_TRUE(relocate_file_row(db, {file, source, other, "keep.txt", "txt", "/other/keep.txt",
                                     "/other", 5, 0}));
  EXPECT_EQ(catalogue.scalar("SELECT count(*) FROM files WHERE path = '/other/keep.txt'"), 1);
  EXPECT_EQ(catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", other), 3);
  expect_count_matches();
}

}  // namespace
}  // namespace kendrivel::persistence
