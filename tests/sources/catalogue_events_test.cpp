/*
 * Runs a heartbeat on a task runner's thread and reads the migration progress it sends from a
 * recording sink, then checks the JSON of the other migration events and of the reclaim result. A
 * heartbeat sends nothing before start() and nothing after stop(), and stop() waits for the sleep
 * in progress. The counting form reports the figure last given to set_processed(), while the fixed
 * form reports null rows. Payloads are mostly compared as dumped text, which pins down key order
 * as well as values.
 */
#include "sources/catalogue_events.h"

#include <thread>

#include <gtest/gtest.h>

namespace kendrivel::sources {
namespace {

using namespace std::chrono_literals;

TEST(MigrationHeartbeat, CountingFormReportsTheCounterUntilStopped) {
  RecordingEventSink sink;
  TaskRunner runner;
  // Declared after the sink and the runner it is given, so it is destroyed before them.
  MigrationHeartbeat heartbeat(sink, runner, "Removing files", 150,
                               MigrationHeartbeat::Form::kCounting, 40ms);
  // The beats come when the runner's thread gets to them, however late a busy machine lets it.
  const auto wait_for_beats = [&](uint64_t rows, size_t count) {
    // The deadline turns a beat that never comes into failed assertions below instead of a test
    // that hangs.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const auto showing = [&] {
      size_t found = 0;
      for (const auto& payload : sink.payloads_of("migration-progress")) {
        if (payload["processedRows"] == rows) ++found;
      }
      return found;
    };
    while (showing() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
  };
  // Set before start() so that the very first beat already carries 30,000, which the check on
  // progress.front() relies on.
  heartbeat.set_processed(30'000);
  heartbeat.start();
  wait_for_beats(30'000, 2);
  heartbeat.set_processed(80'000);
  // One beat at the new figure is enough: with the two at 30,000 it makes the minimum of three
  // asserted below.
  wait_for_beats(80'000, 1);
  heartbeat.stop();
  const auto stopped_at = sink.events().size();
  // 100 ms spans two 40 ms intervals, so a heartbeat still running would add an event and change
  // the count.
  std::this_thread::sleep_for(100ms);

  auto progress = sink.payloads_of("migration-progress");
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(sink.events().size(), stopped_at) << "no progress after stop()";
  EXPECT_EQ(progress.front()["processedRows"], 30'000);
  EXPECT_EQ(progress.back()["processedRows"], 80'000);
  uint64_t previous = 0;
  for (const auto& payload : progress) {
    EXPECT_EQ(payload["phase"], "Removing files");
    EXPECT_EQ(payload["estimatedRows"], 150);
    EXPECT_GE(payload["elapsedMs"].get<uint64_t>(), previous);
    previous = payload["elapsedMs"].get<uint64_t>();
  }
  // The final figure is measured after the wait, so it covers the last sleep too.
  EXPECT_GE(heartbeat.elapsed_ms(), previous);
  // The elapsed time differs from run to run, so it is copied from the payload itself; what this
  // comparison adds is the exact set of keys and their order.
  EXPECT_EQ(progress.front().dump(), Json({{"phase", "Removing files"},
                                           {"elapsedMs", progress.front()["elapsedMs"]},
                                           {"estimatedRows", 150},
                                           {"processedRows", 30'000}})
                                         .dump());
}

TEST(MigrationHeartbeat, FixedFormReportsNullRowsAndShortWorkSendsNothing) {
  TaskRunner runner;
  RecordingEventSink sink;
  {
    // The block ends the heartbeat's life without a call to stop(), before its payloads are read.
    MigrationHeartbeat heartbeat(sink, runner, "Building folder index", 7,
                                 MigrationHeartbeat::Form::kFixed, 30ms);
    heartbeat.start();
    ASSERT_TRUE(sink.wait_for("migration-progress", 30s));
  }
  auto progress = sink.payloads_of("migration-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(progress.front()["processedRows"].is_null());

  RecordingEventSink quiet;
  // stop() follows start() at once, long before the 200 ms interval is over, so no beat falls due.
  // The first beat therefore comes after a sleep, not at the start.
  MigrationHeartbeat short_work(quiet, runner, "p", 0, MigrationHeartbeat::Form::kFixed, 200ms);
  short_work.start();
  short_work.stop();
  EXPECT_TRUE(quiet.events().empty());
  EXPECT_GE(short_work.elapsed_ms(), 200u) << "stop() waits for the heartbeat's sleep";
}

TEST(MigrationEvents, PayloadsCarryTheirKeysInOrder) {
  RecordingEventSink sink;
  // A negative estimate is passed on unchanged, not turned into null or zero.
  emit_migration_start(sink, "Recounting files", -1);
  emit_migration_complete(sink, "Recounting files", 1500);
  emit_migration_error(sink, "Recounting files", "disk I/O error");
  // An empty row count keeps its key and is written as null, so receivers find the same four keys
  // in both heartbeat forms.
  emit_migration_progress(sink, "Recounting files", 500, 10, std::nullopt);
  auto events = sink.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].payload.dump(), R"({"phase":"Recounting files","estimatedRows":-1})");
  EXPECT_EQ(events[1].payload.dump(), R"({"phase":"Recounting files","elapsedMs":1500})");
  EXPECT_EQ(events[2].payload.dump(), R"({"phase":"Recounting files","error":"disk I/O error"})");
  EXPECT_EQ(
      events[3].payload.dump(),
      R"({"phase":"Recounting files","elapsedMs":500,"estimatedRows":10,"processedRows":null})");
}

TEST(ReclaimResult, PayloadForEveryOutcome) {
  struct Case {
    Result<persistence::ReclaimOutcome> outcome;
    const char* json;
  };
  // The bytes reclaimed are the first figure less the second, held at zero: 500 and 200 give 300,
  // while 200 and 500 give 0 rather than a negative or wrapped number. The needed figure
  // 2,362,232,012 is above 2,147,483,647, so it would not survive a signed 32-bit field. A failed
  // result gives the reason "error", and its message does not reach the payload.
  const Case cases[] = {
      {persistence::ReclaimDone{500, 200},
       R"({"bytesReclaimed":300,"skipReason":null,"neededBytes":null,"availableBytes":null})"},
      {persistence::ReclaimDone{200, 500},
       R"({"bytesReclaimed":0,"skipReason":null,"neededBytes":null,"availableBytes":null})"},
      {persistence::ReclaimSkipped{persistence::ReclaimSkipReason::kNotWorthwhile},
       R"({"bytesReclaimed":null,"skipReason":"not_worthwhile","neededBytes":null,"availableBytes":null})"},
      {persistence::ReclaimSkipped{persistence::ReclaimSkipReason::kInsufficientDisk, 2'362'232'012,
                                   1000},
       R"({"bytesReclaimed":null,"skipReason":"insufficient_disk","neededBytes":2362232012,"availableBytes":1000})"},
      {persistence::ReclaimSkipped{persistence::ReclaimSkipReason::kLiveDataTooLarge},
       R"({"bytesReclaimed":null,"skipReason":"live_data_too_large","neededBytes":null,"availableBytes":null})"},
      {fail("disk I/O error"),
       R"({"bytesReclaimed":null,"skipReason":"error","neededBytes":null,"availableBytes":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(reclaim_result(c.outcome)).dump(), c.json);
}

}  // namespace
}  // namespace kendrivel::sources
