// Start-up after interrupted file operations, on a real catalogue file and real folders: the
// recorded folders' rows are brought to what the disk holds, rows elsewhere are left alone,
// abandoned staging folders go and everything else of a like name stays.
#include "sources/interrupted_operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "persistence/operation_records.h"
#include "platform/file_system.h"
#include "sources/file_changes.h"
#include "support/catalogue.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel::sources {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using persistence::RecordedFolder;
using persistence::RecordedScope;
using testing::write_file;

// Each test builds a tree under root, gives it rows, changes the disk behind the catalogue's back,
// records the folders concerned and then runs the start-up step. The root is made from the
// canonical temporary path because rows and records are compared as path text, and a symbolic link
// in that path would make equal places look different.
class InterruptedOperationsTest : public ::testing::Test {
 protected:
  InterruptedOperationsTest() : root(fs::canonical(files.path()) / "Src") {
    fs::create_directories(root);
    source = catalogue.add_local_source("Src", root.string());
  }

  std::string at(std::string_view relative) const { return (root / relative).string(); }

  // Rows for these files and folders as they are on disk now.
  void catalogue_now(const std::vector<std::string>& files,
                     const std::vector<std::string>& folders) {
    std::vector<models::FileChangeInput> changes;
    for (const auto& folder : folders) changes.push_back({at(folder), "dir_created"});
    for (const auto& file : files) changes.push_back({at(file), "created"});
    // The changes pass through the ordinary change handling, so the rows carry the sizes that are
    // on disk at this moment. Both a failed batch and a single failed entry stop the set-up.
    auto applied = batch_sync_file_changes(catalogue.db(), events, source, changes);
    ASSERT_TRUE(applied && applied->errors == 0);
  }

  void record(const std::vector<RecordedFolder>& folders) {
    ASSERT_TRUE(persistence::insert_operation_record(catalogue.db(), folders));
  }

  // "<path> <size>" of each file row, or the path of each folder row, in path order.
  std::vector<std::string> rows(const std::string& table) const {
    // The size makes a stale row visible: old.txt reads "1" before its row is refreshed and "5"
    // after. The table name is joined into the text because SQL cannot bind one as a parameter.
    const std::string shown = table == "files" ? "path || ' ' || size" : "path";
    auto paths = catalogue.db().with_writer([&](persistence::Connection& c) {
      return c.query_rows(
          "SELECT " + shown + " FROM " + table + " WHERE source_id = ?1 ORDER BY path",
          persistence::text_column, source);
    });
    EXPECT_TRUE(paths) << paths.error().message();
    return paths.value_or(std::vector<std::string>{});
  }

  // A staging folder whose marker names a process that has ended.
  fs::path abandoned_staging(const fs::path& beside) {
    auto staging = platform::make_staging_folder(beside / "x");
    EXPECT_TRUE(staging);
    write_file(*staging / "copy", "half a copy");
    // A child that has ended and been waited for supplies a process id that no longer belongs to
    // it.
    testing::ChildProcess ended({"true"});
    EXPECT_EQ(ended.wait(10s), 0);
    // Only the process id is replaced; the boot and start fields stay as they were written, so the
    // marker remains well formed and from the current boot.
    std::istringstream owner(testing::read_file(*staging / ".kendrivel-owner"));
    std::string boot, pid, start;
    EXPECT_TRUE(owner >> boot >> pid >> start);
    // The stream is a temporary that closes at the end of this statement, so the new marker is on
    // disk before the folder is returned.
    std::ofstream(*staging / ".kendrivel-owner", std::ios::trunc)
        << boot << ' ' << ended.pid() << ' ' << start;
    return *staging;
  }

  testing::TestCatalogue catalogue;
  testing::TempDir files;
  fs::path root;
  int64_t source = 0;
  RecordingEventSink events;
};

TEST_F(InterruptedOperationsTest, RecordedFoldersAreReadAgainAndOthersLeftAlone) {
  write_file(at("moved/a.txt"), "a");
  write_file(at("moved/sub/gone.txt"), "g");
  write_file(at("inbox/old.txt"), "1");
  write_file(at("inbox/gone.txt"), "g");
  write_file(at("inbox/deep/kept.txt"), "k");
  write_file(at("vanished/v.txt"), "v");
  write_file(at("other/untouched.txt"), "u");
  catalogue_now({"moved/a.txt", "moved/sub/gone.txt", "inbox/old.txt", "inbox/gone.txt",
                 "inbox/deep/kept.txt", "vanished/v.txt", "other/untouched.txt"},
                {"moved", "moved/sub", "inbox", "inbox/deep", "vanished", "other"});
  // What an operation killed half-way leaves: the disk changed, the rows not.
  fs::remove_all(at("moved/sub"));
  write_file(at("moved/b.txt"), "bb");
  write_file(at("moved/new/c.txt"), "ccc");
  // Grows from one byte to five, so the row shows whether an existing file was read again.
  write_file(at("inbox/old.txt"), "12345");
  fs::remove(at("inbox/gone.txt"));
  write_file(at("inbox/new.txt"), "nn");
  write_file(at("inbox/arrived/d.txt"), "dddd");
  // The folder inbox is recorded for its entries only. The new subfolder arrived is read with its
  // file, but deep already has a row and is not entered, so this file gets none.
  write_file(at("inbox/deep/unseen.txt"), "not in the recorded entries");
  fs::remove_all(at("vanished"));
  // No record covers this folder, so the row must outlive its file.
  fs::remove(at("other/untouched.txt"));
  // moved is recorded twice, once as a tree and once by its entries; the wider scope has to win
  // for moved/new/c.txt to get its row.
  record({{at("moved"), RecordedScope::kTree}, {at("vanished"), RecordedScope::kTree}});
  record({{at("inbox"), RecordedScope::kEntries}, {at("moved"), RecordedScope::kEntries}});

  // Four folders stand in the two records, but moved counts once, which leaves 3.
  EXPECT_EQ(reconcile_interrupted_operations(catalogue.db(), events), 3u);

  EXPECT_EQ(rows("files"), (std::vector<std::string>{
                               at("inbox/arrived/d.txt") + " 4", at("inbox/deep/kept.txt") + " 1",
                               at("inbox/new.txt") + " 2", at("inbox/old.txt") + " 5",
                               at("moved/a.txt") + " 1", at("moved/b.txt") + " 2",
                               at("moved/new/c.txt") + " 3", at("other/untouched.txt") + " 1"}));
  EXPECT_EQ(rows("folders"),
            (std::vector<std::string>{at("inbox"), at("inbox/arrived"), at("inbox/deep"),
                                      at("moved"), at("moved/new"), at("other")}));
  EXPECT_EQ(*catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", source), 8);
  // The records are used up, which is why the second call returns 0.
  EXPECT_EQ(persistence::read_operation_records(catalogue.db()).value().size(), 0u);
  // Nothing left to do at the next start.
  EXPECT_EQ(reconcile_interrupted_operations(catalogue.db(), events), 0u);
}

TEST_F(InterruptedOperationsTest, AbandonedStagingGoesFromRecordedFoldersAndSourceFolders) {
  testing::TempDir elsewhere;
  const fs::path outside = fs::canonical(elsewhere.path());
  // The root is in no record, so this folder can go only because it lies in a source's folder; the
  // next one lies outside every source and can go only through its record.
  const fs::path in_root = abandoned_staging(root);
  const fs::path in_record = abandoned_staging(outside);
  // Its marker names this test's own running process, so it must stay.
  auto live = platform::make_staging_folder(outside / "y");
  ASSERT_TRUE(live);
  // A process killed between making a staging folder and marking it leaves it empty.
  fs::create_directory(root / ".kendrivel-Qx3ab9");
  // Has the name of a staging folder but holds a file and no marker, so it counts as somebody's
  // own folder. The next one has a marker file whose text cannot be read as one, and stays too.
  write_file(root / ".kendrivel-mine00" / "notes.txt", "mine");
  write_file(outside / ".kendrivel-abcdef" / ".kendrivel-owner", "not a marker");
  record({{outside.string(), RecordedScope::kEntries}});

  // Counts recorded folders, not staging folders removed: one record with one folder gives 1,
  // though three staging folders go.
  EXPECT_EQ(reconcile_interrupted_operations(catalogue.db(), events), 1u);
  EXPECT_FALSE(fs::exists(in_root));
  EXPECT_FALSE(fs::exists(root / ".kendrivel-Qx3ab9"));
  EXPECT_FALSE(fs::exists(in_record));
  EXPECT_TRUE(fs::exists(*live / ".kendrivel-owner"));
  EXPECT_EQ(testing::read_file(root / ".kendrivel-mine00" / "notes.txt"), "mine");
  EXPECT_TRUE(fs::exists(outside / ".kendrivel-abcdef" / ".kendrivel-owner"));
  fs::remove_all(*live);
}

}  // namespace
}  // namespace kendrivel::sources
