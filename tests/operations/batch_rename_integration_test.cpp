/*
 * Exercises batch renaming and its undo against real files on disk and a test catalogue database.
 * The fixture sets up one local source folder, and a file normally gets both its content and its
 * catalogue row before a batch refers to it by row id. Outcomes are then checked in the places
 * that have to agree: the directory, the row in the files table and the undo journal. A fixed
 * clock supplies the milliseconds from which undo ids are formed, so expectations can spell the
 * ids out. The closing test skips the fixture and feeds JSON straight to the reader of undo
 * entries.
 */
#include "operations/batch_rename.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "persistence/undo_journal.h"
#include "support/capability.h"
#include "support/catalogue.h"
#include "support/fixed_clock.h"
#include "support/vfat_volume.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using testing::FixedClock;
using testing::read_file;
using testing::TestCatalogue;
using testing::write_file;

class BatchRename : public ::testing::Test {
 protected:
  BatchRename() : folder_(catalogue_.dir() / "files") {
    fs::create_directories(folder_);
    source_ = catalogue_.add_local_source("Files", folder_.string());
  }

  // The file's content is its own original name, so reading a file after a rename tells which one
  // ended up there. An empty folder argument means the source folder.
  int64_t add(const std::string& name, const fs::path& folder = {}) {
    const fs::path path = (folder.empty() ? folder_ : folder) / name;
    write_file(path, name);
    return catalogue_.add_file(source_, path.string());
  }

  // The clock value becomes the undo id: 1'000 gives op_1000. Tests that check ids or run several
  // batches pass their own value.
  models::BatchRenameResult rename(const std::vector<RenameInstruction>& renames,
                                   int64_t millis = 1'000) {
    return apply_renames(events_, catalogue_.db(), stores_, renames, FixedClock(millis));
  }

  // Packs name, extension, path and parent path into one string for a single comparison. The
  // coalesce is needed because in SQL a NULL operand would turn the whole concatenation into NULL.
  // A failed query returns its message, which then shows up in the failed expectation.
  std::string row_of(int64_t id) {
    auto row = catalogue_.db().with_writer([&](persistence::Connection& conn) {
      return conn.query_row(
          "SELECT name || '|' || coalesce(extension, 'NULL') || '|' || path || '|' || parent_path "
          "FROM files WHERE id = ?1",
          [](const persistence::Row& r) { return r.checked_text(0); }, id);
    });
    return row ? *row : row.error().message();
  }

  std::optional<int64_t> journal_rows() {
    return catalogue_.scalar("SELECT count(*) FROM batch_rename_undo");
  }

  // Members are built in declaration order, and both folder_ and stores_ are initialised from
  // catalogue_, so catalogue_ has to stay ahead of them.
  TestCatalogue catalogue_;
  fs::path folder_;
  int64_t source_ = 0;
  RecordingEventSink events_;
  store::StoreRegistry stores_{catalogue_.db(), nullptr};
};

TEST_F(BatchRename, AnEmptyListDoesNothing) {
  EXPECT_EQ(Json(rename({})).dump(), R"({"type":"success","filesProcessed":0,"undoId":""})");
  EXPECT_EQ(journal_rows(), 0);
}

TEST_F(BatchRename, AnInvalidNameAnywhereStopsTheBatchBeforeAnythingMoves) {
  const int64_t a = add("a.txt");
  const int64_t b = add("b.txt");
  // The cases are a forbidden character, an empty name, a parent reference, a path separator and a
  // UTF-8 lead byte with nothing after it. The valid rename comes first in each batch, so a
  // fine.txt on disk would show that files move before all names are checked.
  for (const char* bad : {"x:y", "", "..", "sl/ash", "bad\xC3"}) {
    auto result = rename({{a, "fine.txt"}, {b, bad}});
    const auto& error = std::get<models::BatchRenameResult::Error>(result.value);
    EXPECT_TRUE(error.message.starts_with(fmt::format("Invalid name '{}': ", bad)))
        << error.message;
  }
  EXPECT_TRUE(fs::exists(folder_ / "a.txt"));
  EXPECT_FALSE(fs::exists(folder_ / "fine.txt"));
  EXPECT_EQ(journal_rows(), 0);
}

TEST_F(BatchRename, RenamesEachFileAndReportsEachFailure) {
  const int64_t a = add("a.txt");
  // Both a and b ask for Report.PDF, so b collides with a name that was only taken earlier in the
  // same batch.
  const int64_t b = add("b.txt");
  const int64_t member = catalogue_.add_file(source_, (folder_ / "z.zip/in.txt").string(), 1);
  // This row points at a path with no file behind it, which yields the missing source error rather
  // than a missing row.
  const int64_t outside = catalogue_.add_file(source_, "/c.txt", std::nullopt, "remote-1");

  auto result = rename({{a, "Report.PDF"},
                        {b, "Report.PDF"},
                        {999, "x.txt"},
                        {member, "y.txt"},
                        {outside, "d.txt"}},
                       1'734'000'000'000);
  // Failures are listed in request order and do not stop later renames. Doubled braces are how fmt
  // writes a literal brace.
  EXPECT_EQ(Json(result).dump(),
            fmt::format(R"({{"type":"partial_success","filesProcessed":1,"failed":[)"
                        R"({{"fileId":{},"error":"A file named 'Report.PDF' already exists"}},)"
                        R"({{"fileId":999,"error":"File not found: Query returned no rows"}},)"
                        R"({{"fileId":{},"error":"Cannot rename files inside archives"}},)"
                        R"({{"fileId":{},"error":"Source file not found: /c.txt"}}],)"
                        R"("undoId":"op_1734000000000"}})",
                        b, member, outside));
  // The content a.txt proves that the first file holds the name and that b did not overwrite it.
  EXPECT_EQ(read_file(folder_ / "Report.PDF"), "a.txt");
  // The name keeps the case it was given, while the extension column is stored in lower case:
  // Report.PDF gives pdf.
  EXPECT_EQ(row_of(a), fmt::format("Report.PDF|pdf|{}|{}", (folder_ / "Report.PDF").string(),
                                   folder_.string()));
  auto journal = persistence::load_undo_record(catalogue_.db(), "op_1734000000000");
  ASSERT_TRUE(journal);
  // Of five requested renames, only the one that succeeded has an entry in the record.
  EXPECT_EQ(*journal,
            fmt::format(R"([{{"fileId":{},"oldName":"a.txt","newName":"Report.PDF",)"
                        R"("oldPath":"{}","newPath":"{}"}}])",
                        a, (folder_ / "a.txt").string(), (folder_ / "Report.PDF").string()));
}

TEST_F(BatchRename, WhenEveryRenameFailsNothingIsJournalled) {
  const int64_t a = add("same.txt");
  // Renaming a file to the name it already has counts as a clash, and a + 100 is an id without a
  // row. With no success at all the result is an Error quoting only the first failure.
  auto result = rename({{a, "same.txt"}, {a + 100, "x"}});
  EXPECT_EQ(std::get<models::BatchRenameResult::Error>(result.value).message,
            "All 2 renames failed. First error: A file named 'same.txt' already exists");
  EXPECT_EQ(journal_rows(), 0);
}

// Here the two spellings are separate files, so the target really is taken. Treating every
// case-only change as the same file would destroy Report.txt.
TEST_F(BatchRename, ACaseOnlyRenameNeverReplacesAnotherFile) {
  const int64_t lower = add("report.txt");
  add("Report.txt");
  auto result = rename({{lower, "Report.txt"}});
  EXPECT_EQ(std::get<models::BatchRenameResult::Error>(result.value).message,
            "All 1 renames failed. First error: A file named 'Report.txt' already exists");
  EXPECT_EQ(read_file(folder_ / "report.txt"), "report.txt");
  EXPECT_EQ(read_file(folder_ / "Report.txt"), "Report.txt");
}

TEST_F(BatchRename, ACaseOnlyRenameWorksWhereTheVolumeIgnoresCase) {
  testing::VfatVolume volume(catalogue_.dir().path());
  // The case only makes sense on a volume where both spellings reach the same file, so a mounted
  // one is required.
  REQUIRE_CAPABILITY(volume.mounted()) << "no FAT volume here";
  const int64_t on_volume = catalogue_.add_local_source("Volume", volume.root().string());
  write_file(volume.root() / "report.txt", "report.txt");
  const int64_t id = catalogue_.add_file(on_volume, (volume.root() / "report.txt").string());
  auto result = rename({{id, "Report.txt"}});
  ASSERT_TRUE(std::holds_alternative<models::BatchRenameResult::Success>(result.value))
      << Json(result).dump();
  // The directory is listed because fs::exists would accept either spelling on this volume. Only
  // the listing shows the stored one.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(volume.root())) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"Report.txt"});
}

TEST_F(BatchRename, AnUndoIsJournalledAndCanItselfBeUndone) {
  const int64_t a = add("first.txt");
  auto batch = rename({{a, "second.txt"}}, 1'000);
  const auto& done = std::get<models::BatchRenameResult::Success>(batch.value);
  EXPECT_EQ(done.undo_id, "op_1000");

  auto undone = undo_batch_rename(events_, catalogue_.db(), stores_, "op_1000", FixedClock(2'000));
  ASSERT_TRUE(undone);
  // The reply to an undo carries an empty undoId, although the undo is journalled under its own
  // clock value, here op_2000.
  EXPECT_EQ(Json(*undone).dump(), R"({"type":"success","filesProcessed":1,"undoId":""})");
  EXPECT_TRUE(fs::exists(folder_ / "first.txt"));
  // A successful undo consumes its record, so the same id cannot be undone twice.
  EXPECT_FALSE(persistence::load_undo_record(catalogue_.db(), "op_1000"));

  auto redone = undo_batch_rename(events_, catalogue_.db(), stores_, "op_2000", FixedClock(3'000));
  ASSERT_TRUE(redone);
  EXPECT_TRUE(fs::exists(folder_ / "second.txt"));
  // Fifteen characters cover exactly the name, the extension and their separators, leaving out the
  // paths.
  EXPECT_EQ(row_of(a).substr(0, 15), "second.txt|txt|");

  EXPECT_EQ(undo_batch_rename(events_, catalogue_.db(), stores_, "op_1000").error().message(),
            "Undo record not found: Query returned no rows");
  // The entry lacks newPath, so parsing fails before any file is touched.
  catalogue_.exec("INSERT INTO batch_rename_undo VALUES ('bad', datetime('now'), ?1)",
                  R"([{"fileId":1,"oldName":"a","newName":"b","oldPath":"c"}])");
  EXPECT_EQ(undo_batch_rename(events_, catalogue_.db(), stores_, "bad").error().message(),
            "Invalid undo data: missing field `newPath`");
  // A record that cannot be read stays in the journal; it is not consumed by the failed attempt.
  EXPECT_TRUE(persistence::load_undo_record(catalogue_.db(), "bad"));
}

TEST_F(BatchRename, BatchesOfTheSameMillisecondGetTheirOwnUndoIds) {
  const int64_t a = add("a.txt");
  const int64_t b = add("b.txt");
  auto first = rename({{a, "a2.txt"}}, 7'000);
  auto second = rename({{b, "b2.txt"}}, 7'000);
  const auto& first_done = std::get<models::BatchRenameResult::Success>(first.value);
  const auto& second_done = std::get<models::BatchRenameResult::Success>(second.value);
  EXPECT_EQ(first_done.undo_id, "op_7000");
  // With op_7000 already in the journal, the second batch takes the next number instead of
  // replacing the first record.
  EXPECT_EQ(second_done.undo_id, "op_7001");

  // Undoing the second batch reverses only its own rename.
  ASSERT_TRUE(undo_batch_rename(events_, catalogue_.db(), stores_, second_done.undo_id,
                                FixedClock(8'000)));
  EXPECT_TRUE(fs::exists(folder_ / "b.txt"));
  EXPECT_TRUE(fs::exists(folder_ / "a2.txt"));
  EXPECT_FALSE(fs::exists(folder_ / "a.txt"));
}

TEST_F(BatchRename, TheJournalKeepsTheTenNewestBatches) {
  // Ten rows with rising timestamps fill the journal. The batch below adds an eleventh, so old_0
  // must go and old_1 must stay.
  for (int i = 0; i < 10; ++i) {
    catalogue_.exec("INSERT INTO batch_rename_undo VALUES (?1, ?2, '[]')", fmt::format("old_{}", i),
                    fmt::format("2020-01-01 00:00:{:02}", i));
  }
  const int64_t a = add("a.txt");
  auto result = rename({{a, "b.txt"}}, 5'000);
  ASSERT_TRUE(std::holds_alternative<models::BatchRenameResult::Success>(result.value));
  EXPECT_EQ(journal_rows(), persistence::kUndoRecordsKept);
  EXPECT_FALSE(persistence::load_undo_record(catalogue_.db(), "old_0"));
  EXPECT_TRUE(persistence::load_undo_record(catalogue_.db(), "old_1"));
  EXPECT_TRUE(persistence::load_undo_record(catalogue_.db(), "op_5000"));
}

// The journal is written ahead of the renames, a block at a time: a batch larger than any block
// is journalled whole and undone whole.
TEST_F(BatchRename, ALargeBatchIsJournalledWholeAndUndoneWhole) {
  std::vector<RenameInstruction> renames;
  for (int i = 0; i < 300; ++i) renames.push_back({add(fmt::format("{}.txt", i)), fmt::format("{}.md", i)});
  auto batch = rename(renames, 1'000);
  ASSERT_EQ(Json(batch).dump(), R"({"type":"success","filesProcessed":300,"undoId":"op_1000"})");
  // The query reads one value from the single record, so 300 means that all the entries were
  // gathered under one undo id.
  EXPECT_EQ(catalogue_.scalar("SELECT json_array_length(data) FROM batch_rename_undo"), 300);
  auto undone = undo_batch_rename(events_, catalogue_.db(), stores_, "op_1000", FixedClock(2'000));
  ASSERT_TRUE(undone);
  EXPECT_EQ(Json(*undone).dump(), R"({"type":"success","filesProcessed":300,"undoId":""})");
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(read_file(folder_ / fmt::format("{}.txt", i)), fmt::format("{}.txt", i));
  }
}

// A rename that cannot be journalled could not be undone: it is not made, nor any after it.
TEST_F(BatchRename, NothingIsRenamedThatCouldNotBeJournalled) {
  const int64_t a = add("a.txt");
  const int64_t b = add("b.txt");
  // The trigger makes each insert into the journal fail, standing in for a full database while the
  // rest of the catalogue still works.
  catalogue_.exec(
      "CREATE TRIGGER journal_full BEFORE INSERT ON batch_rename_undo "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  auto result = rename({{a, "a2.txt"}, {b, "b2.txt"}});
  const auto& error = std::get<models::BatchRenameResult::Error>(result.value);
  // Both renames count as failed, although only the storing of the journal went wrong.
  EXPECT_TRUE(error.message.starts_with("All 2 renames failed. First error: Failed to store undo "
                                        "record: "))
      << error.message;
  EXPECT_TRUE(fs::exists(folder_ / "a.txt"));
  EXPECT_TRUE(fs::exists(folder_ / "b.txt"));
  EXPECT_EQ(row_of(a).substr(0, 10), "a.txt|txt|");
}

TEST(ReadUndoEntries, RefusesMissingAndRepeatedKeys) {
  EXPECT_TRUE(read_undo_entries(
      R"([{"fileId":1,"oldName":"a","newName":"b","oldPath":"/a","newPath":"/b"}])"));
  // The repeated oldName is refused outright, since picking either value could send a file back to
  // the wrong name.
  EXPECT_FALSE(read_undo_entries(
      R"([{"fileId":1,"oldName":"a","oldName":"x","newName":"b","oldPath":"/a","newPath":"/b"}])"));
  EXPECT_EQ(read_undo_entries(R"({"fileId":1})").error().message(),
            "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace kendrivel::operations
