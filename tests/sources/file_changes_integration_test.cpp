// Changes applied to the catalogue of a local source, on a real catalogue file and real folders.
#include "sources/file_changes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "support/catalogue.h"
#include "support/temp_dir.h"

namespace kendrivel::sources {
namespace {

namespace fs = std::filesystem;
using models::FileChangeInput;
using models::FileChangeSummary;

// Gives each test a catalogue and a real folder "Src" registered as a local source. The temporary
// folder around it lies outside the source, which the tests use for files that must be refused or
// that have been moved away.
class FileChangesTest : public ::testing::Test {
 protected:
  // The canonical path holds no symbolic links, so paths built from the root can be compared with
  // the stored ones as plain text.
  FileChangesTest() : root(fs::canonical(files.path()).string() + "/Src") {
    fs::create_directories(root);
    source = catalogue.add_local_source("Src", root);
  }

  // Joins without normalising, so a "../" or "./" in the argument reaches the code under test as
  // it was written.
  std::string at(std::string_view relative) const { return fmt::format("{}/{}", root, relative); }

  void write(std::string_view relative, const std::string& text = "x") const {
    testing::write_file(at(relative), text);
  }

  // A failed batch is recorded as a test failure and then gives an empty summary, so the caller's
  // comparison can go on.
  FileChangeSummary batch(const std::vector<FileChangeInput>& changes) {
    auto summary = batch_sync_file_changes(catalogue.db(), events, source, changes);
    EXPECT_TRUE(summary) << summary.error().message();
    return summary.value_or(FileChangeSummary{});
  }

  // Files rows with that exact path, archive members excluded.
  int64_t rows_at(std::string_view relative) const {
    return *catalogue.scalar("SELECT COUNT(*) FROM files WHERE path = ?1 AND archive_id IS NULL",
                             at(relative));
  }
  int64_t folder_rows_at(std::string_view relative) const {
    return *catalogue.scalar("SELECT COUNT(*) FROM folders WHERE path = ?1", at(relative));
  }
  // The count stored with the source, which batches must keep in step; rows() below counts the
  // actual rows to check it against.
  int64_t file_count() const {
    return *catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", source);
  }
  int64_t rows() const {
    return *catalogue.scalar("SELECT COUNT(*) FROM files WHERE source_id = ?1", source);
  }

  // The source's count agrees with its rows, archive members included.
  void expect_count_matches_rows() const { EXPECT_EQ(file_count(), rows()); }

  // The order of these members matters: root is initialised from files.path(), so files must be
  // declared before it.
  testing::TestCatalogue catalogue;
  testing::TempDir files;
  std::string root;
  int64_t source = 0;
  RecordingEventSink events;
};

TEST_F(FileChangesTest, CreatedModifiedAndDeletedFilesMoveRowsAndCount) {
  write("a.TXT", "12345");
  write("sub/.hidden");
  fs::create_directories(at("folder"));

  // An empty batch still announces the count, here zero.
  EXPECT_EQ(batch({}), (FileChangeSummary{}));
  EXPECT_EQ(events.payloads_of("source-counts-changed"),
            (std::vector<Json>{{{"sourceId", source}, {"fileCount", 0}}}));

  // "modified" for a file without a row inserts it, "created" for one with a row updates it;
  // a folder reported as "modified" is skipped and a vanished file is an error.
  EXPECT_EQ(batch({{at("a.TXT"), "modified"},
                   {at("sub/.hidden"), "created"},
                   {at("folder"), "modified"},
                   {at("gone.txt"), "modified"},
                   {at("a.TXT"), "created"},
                   {at("a.TXT"), "renamed"}}),
            (FileChangeSummary{.created = 2, .modified = 1, .errors = 1}));
  // Of the six changes above four are counted: the folder is skipped, and the unknown type
  // "renamed" goes into no total, not even the errors.
  EXPECT_EQ(*catalogue.scalar("SELECT size FROM files WHERE path = ?1", at("a.TXT")), 5);
  // The extension is stored in lower case, while the name keeps its capitals.
  EXPECT_EQ(*catalogue.scalar(
                "SELECT COUNT(*) FROM files WHERE path = ?1 AND extension = 'txt' AND name = "
                "'a.TXT' AND parent_path = ?2 AND is_hidden = 0",
                at("a.TXT"), root),
            1);
  EXPECT_EQ(*catalogue.scalar("SELECT is_hidden FROM files WHERE path = ?1", at("sub/.hidden")), 1);
  EXPECT_EQ(file_count(), 2);
  EXPECT_EQ(events.payloads_of("source-counts-changed").back(),
            (Json{{"sourceId", source}, {"fileCount", 2}}));

  // A deleted file goes; its folder, still on disk, stays listed as an empty folder.
  fs::remove(at("sub/.hidden"));
  EXPECT_EQ(batch({{at("sub/.hidden"), "deleted"}}), (FileChangeSummary{.deleted = 1}));
  EXPECT_EQ(rows_at("sub/.hidden"), 0);
  // No change ever reported this folder, so its row comes from the handling of the file inside it.
  EXPECT_EQ(folder_rows_at("sub"), 1);
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM folders WHERE path = ?1 AND name = 'sub' AND "
                              "parent_path = ?2",
                              at("sub"), root),
            1);
  EXPECT_EQ(file_count(), 1);

  // The same folder created twice is one row, counted twice.
  EXPECT_EQ(batch({{at("folder"), "dir_created"}, {at("folder"), "dir_created"}}),
            (FileChangeSummary{.created = 2}));
  EXPECT_EQ(folder_rows_at("folder"), 1);
}

TEST_F(FileChangesTest, ADeletedFolderTakesItsWholeSubtreeAndSparesLookalikes) {
  // Each lookalike would catch a different mistake in matching the subtree: "_" is a wildcard in
  // LIKE and would match aXb, LIKE ignores case and would match A_B, and a bare prefix would match
  // a_b2 and a_b.txt.
  for (const char* file : {"a_b/x.txt", "a_b/deep/y.txt", "a_b/deep/er/z.txt", "aXb/x.txt",
                           "aXb/deep/y.txt", "a_b2/x.txt", "A_B/x.txt", "a_b.txt"}) {
    write(file);
  }
  std::vector<FileChangeInput> changes;
  for (const char* folder : {"a_b", "a_b/deep", "a_b/deep/er", "aXb", "aXb/deep", "a_b2", "A_B"}) {
    changes.push_back({at(folder), "dir_created"});
  }
  for (const char* file : {"a_b/x.txt", "a_b/deep/y.txt", "a_b/deep/er/z.txt", "aXb/x.txt",
                           "aXb/deep/y.txt", "a_b2/x.txt", "A_B/x.txt", "a_b.txt"}) {
    changes.push_back({at(file), "created"});
  }
  // Seven folders and eight files, though only the files go into the source's count.
  EXPECT_EQ(batch(changes), (FileChangeSummary{.created = 15}));
  ASSERT_EQ(file_count(), 8);

  // Moved out of the tree (as a trash does): the watcher reports the folder alone as deleted.
  fs::rename(at("a_b"), files.path() / "trashed");
  // Six rows from one change: the folders a_b, a_b/deep and a_b/deep/er, and the one file in each.
  // The file count drops by the three files only, from 8 to 5.
  EXPECT_EQ(batch({{at("a_b"), "deleted"}}), (FileChangeSummary{.deleted = 6}));
  // GLOB respects case and takes "_" literally, so the lookalikes are not counted here.
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM files WHERE path GLOB ?1", at("a_b/*")), 0);
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM folders WHERE path = ?1 OR path GLOB ?2",
                              at("a_b"), at("a_b/*")),
            0);
  for (const char* kept : {"aXb/x.txt", "aXb/deep/y.txt", "a_b2/x.txt", "A_B/x.txt", "a_b.txt"}) {
    EXPECT_EQ(rows_at(kept), 1) << kept;
  }
  for (const char* kept : {"aXb", "aXb/deep", "a_b2", "A_B"}) {
    EXPECT_EQ(folder_rows_at(kept), 1) << kept;
  }
  EXPECT_EQ(file_count(), 5);
  expect_count_matches_rows();
}

TEST_F(FileChangesTest, ARewrittenArchiveLosesItsMembersAndATouchedOneKeepsThem) {
  write("pack.zip", "zip bytes");
  write("other.zip", "zip bytes");
  EXPECT_EQ(batch({{at("pack.zip"), "created"}, {at("other.zip"), "created"}}).created, 2u);
  for (const char* archive : {"pack.zip", "other.zip"}) {
    const int64_t id = *catalogue.scalar("SELECT id FROM files WHERE path = ?1", at(archive));
    // The members are put straight into the table, past the code under test, so the source's count
    // has to be set by hand below.
    for (const char* member : {"m1.txt", "m2.txt", "m3.txt"}) {
      catalogue.add_file(source, fmt::format("{}:{}", at(archive), member), id);
    }
  }
  // Two archives with three members each make 8.
  catalogue.exec("UPDATE sources SET file_count = 8 WHERE id = ?1", source);

  // Only this archive gets new contents, of another length; other.zip is reported as modified too
  // but is unchanged on disk.
  write("pack.zip", "rewritten zip bytes");
  EXPECT_EQ(batch({{at("pack.zip"), "modified"}, {at("other.zip"), "modified"}}),
            (FileChangeSummary{.modified = 2}));
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM files WHERE path LIKE ?1", at("pack.zip:%")),
            0);
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM files WHERE path LIKE ?1", at("other.zip:%")),
            3);
  // The three members of pack.zip are gone from the 8, and both archives remain.
  EXPECT_EQ(file_count(), 5);

  // Deleting an archive takes its members and counts them out.
  fs::remove(at("other.zip"));
  // The summary counts the archive alone, although four rows go: the count falls from 5 to 1. A
  // deleted folder, by contrast, counts each row below it.
  EXPECT_EQ(batch({{at("other.zip"), "deleted"}}), (FileChangeSummary{.deleted = 1}));
  EXPECT_EQ(file_count(), 1);
  expect_count_matches_rows();
}

TEST_F(FileChangesTest, PathsOutsideTheSourceAndUnknownSourcesChangeNothing) {
  write("in.txt");
  testing::write_file(files.path() / "outside.txt", "x");
  // Lies inside the source, but a single name of 4000 characters is more than usual file systems
  // accept, so reading the file fails.
  const std::string long_path = at(std::string(4000, 'n'));
  // Seven of the eight changes are errors. Paths with "..", "." or a doubled slash are refused
  // even where they lead to a file inside, and so is the root itself, whose deletion would take
  // the whole source. A sibling that merely shares the root's text as a prefix is outside too. The
  // last change has a valid path but an unknown type, as types respect case, and is passed over.
  EXPECT_EQ(batch({{(files.path() / "outside.txt").string(), "created"},
                   {at("../outside.txt"), "created"},
                   {at("./in.txt"), "created"},
                   {root + "//in.txt", "created"},
                   {root, "deleted"},
                   {root + "2/in.txt", "created"},
                   {long_path, "modified"},
                   {at("in.txt"), "DELETED"}}),
            (FileChangeSummary{.errors = 7}));
  EXPECT_EQ(rows(), 0);

  // The catalogue holds a single source, so this id belongs to none.
  const int64_t unknown = source + 100;
  auto summary = batch_sync_file_changes(catalogue.db(), events, unknown,
                                         std::vector<FileChangeInput>{{at("in.txt"), "created"}});
  // An unknown source does not fail the call; the change is counted as an error in a successful
  // summary.
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(*summary, (FileChangeSummary{.errors = 1}));
  EXPECT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM files"), 0);
}

TEST_F(FileChangesTest, AFailedCountUpdateKeepsNothingOfTheBatch) {
  write("a.txt");
  write("b.txt");
  EXPECT_EQ(batch({{at("a.txt"), "created"}}).created, 1u);
  // Makes the update of the source's count fail, after which the row changes of the same batch
  // must not remain.
  catalogue.exec(
      "CREATE TRIGGER refuse_count BEFORE UPDATE OF file_count ON sources BEGIN SELECT "
      "RAISE(ABORT, 'count refused'); END");
  events.clear();

  auto failed = batch_sync_file_changes(
      catalogue.db(), events, source,
      std::vector<FileChangeInput>{{at("a.txt"), "modified"}, {at("b.txt"), "created"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "count refused");
  // The new row was rolled back with the count, while a.txt stays from the earlier batch.
  EXPECT_EQ(rows_at("b.txt"), 0);
  EXPECT_EQ(rows_at("a.txt"), 1);
  // No count is announced for a batch that was not kept.
  EXPECT_TRUE(events.payloads_of("source-counts-changed").empty());
}

TEST_F(FileChangesTest, AHundredThousandChangesAreOneTransaction) {
  std::vector<FileChangeInput> changes;
  // None of these files exists, so each change ends as an error, and even a batch with nothing but
  // errors succeeds as a whole.
  for (int i = 0; i < 100'000; ++i)
    changes.push_back({at(fmt::format("gone{}.txt", i)), "modified"});
  EXPECT_EQ(batch(changes), (FileChangeSummary{.errors = 100'000}));
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(file_count(), 0);
}

TEST_F(FileChangesTest, TheSingleFormFailsWithItsFirstErrorAndDeletesFolderSubtrees) {
  write("dir/a.txt");
  write("dir/sub/b.txt");
  ASSERT_TRUE(sync_file_change(catalogue.db(), events, source, at("dir/a.txt"), "created"));
  ASSERT_TRUE(sync_file_change(catalogue.db(), events, source, at("dir/sub/b.txt"), "modified"));
  ASSERT_TRUE(sync_file_change(catalogue.db(), events, source, at("dir/sub"), "dir_created"));
  EXPECT_EQ(file_count(), 2);
  // Three calls but two announcements, one for each new file.
  EXPECT_EQ(events.payloads_of("source-counts-changed").size(), 2u);

  // The batch form would only count this as an error; the single form returns the reason and the
  // path.
  auto vanished = sync_file_change(catalogue.db(), events, source, at("nope.txt"), "modified");
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error().message(), fmt::format("Failed to read metadata of {}: No such file "
                                                    "or directory",
                                                    at("nope.txt")));
  EXPECT_FALSE(sync_file_change(catalogue.db(), events, source, "/etc/passwd", "created"));
  // A folder reported as modified is skipped here as well, which is a success and not an error.
  EXPECT_TRUE(sync_file_change(catalogue.db(), events, source, at("dir"), "modified"));

  // A modification time one day before 1970, which the change must fail on rather than store.
  struct utimbuf old_time {
    .actime = 0, .modtime = -86400
  };
  ASSERT_EQ(utime(at("dir/a.txt").c_str(), &old_time), 0);
  EXPECT_FALSE(sync_file_change(catalogue.db(), events, source, at("dir/a.txt"), "modified"));
  // Still two: neither the failed calls nor the skipped folder announced a count.
  EXPECT_EQ(events.payloads_of("source-counts-changed").size(), 2u);

  // Any other type still announces the count.
  EXPECT_TRUE(sync_file_change(catalogue.db(), events, source, at("dir/a.txt"), "moved"));
  EXPECT_EQ(events.payloads_of("source-counts-changed").size(), 3u);

  fs::remove_all(at("dir"));
  // Only the top folder is reported, yet both files and the row of dir/sub must go with it.
  ASSERT_TRUE(sync_file_change(catalogue.db(), events, source, at("dir"), "deleted"));
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(folder_rows_at("dir/sub"), 0);
  EXPECT_EQ(file_count(), 0);
  EXPECT_EQ(events.payloads_of("source-counts-changed").back(),
            (Json{{"sourceId", source}, {"fileCount", 0}}));
}

}  // namespace
}  // namespace kendrivel::sources
