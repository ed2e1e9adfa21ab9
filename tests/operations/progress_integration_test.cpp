/*
 * Pins the exact JSON text of progress events, failed items and conflicts, and the form of
 * operation ids. Events go through a recording sink and are compared as dumped strings, so a
 * change in key order or a dropped null fails too.
 */
#include "operations/progress.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "models/replies.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using testing::FixedClock;
using testing::TempDir;
using testing::write_file;

TEST(OperationRecords, WriteEveryKeyInOrderWithNullsAndNoNulls) {
  RecordingEventSink events;
  ProgressReporter reporter{events, "op_1", 3, 0, OperationKind::kMove};
  emit_operation_progress(reporter, OperationStatus::kInProgress);
  // Sends an event of its own, which is why two explicit emits give three payloads, and raises
  // current from 0 to 1.
  reporter.advance("a.txt");
  emit_operation_progress(reporter, OperationStatus::kCancelled, std::nullopt, "stopped");
  const auto sent = events.payloads_of("file-operation-progress");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].dump(),
            R"({"operationId":"op_1","action":"move","status":"in_progress","current":0,)"
            R"("total":3,"currentFile":null,"error":null})");
  EXPECT_EQ(sent[1].dump(),
            R"({"operationId":"op_1","action":"move","status":"in_progress","current":1,)"
            R"("total":3,"currentFile":"a.txt","error":null})");
  // The count stays at 1 but the file is null: it comes from the argument of the emit, not from
  // the last advance.
  EXPECT_EQ(sent[2].dump(),
            R"({"operationId":"op_1","action":"move","status":"cancelled","current":1,)"
            R"("total":3,"currentFile":null,"error":"stopped"})");

  EXPECT_EQ(Json(models::FailedItem{"/a", "gone"}).dump(), R"({"path":"/a","error":"gone"})");
  EXPECT_EQ(Json(models::FileConflict{"/s", "/d", 0, 0, 7, 9, false, true}).dump(),
            R"({"sourcePath":"/s","destinationPath":"/d","sourceSize":0,"sourceModified":0,)"
            R"("destinationSize":7,"destinationModified":9,"isFolder":false,"canReplace":true})");
}

TEST(NewOperationId, IsTheWallClockInMilliseconds) {
  EXPECT_EQ(new_operation_id(FixedClock(1'734'000'000'123)), "op_1734000000123");
  // A clock before the epoch is clamped to 0.
  EXPECT_EQ(new_operation_id(FixedClock(-5)), "op_0");
  // Two ids taken in the same millisecond are equal.
  EXPECT_EQ(new_operation_id(FixedClock(42)), new_operation_id(FixedClock(42)));
  // Uses the real clock, whose milliseconds begin with 1 from 2001 until 2033.
  EXPECT_TRUE(new_operation_id().starts_with("op_1"));
}

}  // namespace
}  // namespace kendrivel::operations
