/*
 * Takes sources through their removal on a real database file: files deleted in batches, disk
 * space reclaimed, a result emitted. The tests compare the recorded milestones with an expected
 * sequence and then count the rows that remain. They cover the batch sizes, empty and missing
 * sources, a batch that fails, removals resumed at startup and the ways a reclaim can end. A
 * removal called directly has finished when the call returns, while resumed ones run in the
 * background and must be waited for.
 */
#include "sources/source_removal.h"

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "persistence/reclaim.h"
#include "persistence/sources.h"
#include "support/event_lines.h"
#include "support/large_catalogue.h"
#include "support/temp_dir.h"

namespace kendrivel::sources {
namespace {

using namespace persistence;
using namespace std::chrono_literals;
using testing::add_filled_source;
using testing::exec_sql;
using testing::milestones;
using testing::query_int;
using testing::TempDir;
using testing::unowned;

// The 10 ms beat gives even short removals a chance to emit progress between their milestones. The
// reclaim options keep their defaults; tests that need another disk answer change a copy.
const RemovalOptions kFastBeat{.heartbeat_interval = 10ms, .reclaim = {}};

// A removal with its progress sent to the sink as events.
void remove_source_with_reclaim(const Database& db, EventSink& sink, int64_t source_id,
                                int64_t fallback_estimate, const RemovalOptions& options) {
  // progress is handed this runner, so the runner is declared first and outlives it.
  TaskRunner runner;
  CatalogueEvents progress(sink, runner, options.heartbeat_interval);
  // Qualified because the wrapper shares its name with the persistence function that does the
  // work.
  persistence::remove_source_with_reclaim(db, progress, source_id, fallback_estimate,
                                          options.reclaim);
}

// A reclaim that is skipped still starts and completes its phase, so this list also fits removals
// with nothing worth reclaiming or too little disk space. Heartbeats are not in it, since their
// number depends on timing.
std::vector<std::string> successful_removal() {
  return {"migration-start Removing files",
          "migration-complete Removing files",
          "migration-start Reclaiming disk space",
          "migration-complete Reclaiming disk space",
          "source-removed",
          "source-removal-result"};
}

class SourceRemoval : public ::testing::Test {
 protected:
  void SetUp() override { db_.emplace(Database::open(dir_ / "kendrivel.db").value()); }

  int64_t count(const std::string& sql) { return query_int(*db_, sql); }
  int64_t file_count(int64_t source) {
    return count(fmt::format("SELECT file_count FROM sources WHERE id = {}", source));
  }

  // Declared before db_, so that the database is destroyed before its directory object.
  TempDir dir_;
  std::optional<Database> db_;
  RecordingEventSink sink_;
};

// Calls the batch deletion alone, without the rest of the removal, so that the stored count can be
// compared with the real rows after each step.
TEST_F(SourceRemoval, BatchesTakeArchiveMembersFirstAndStepTheCountDown) {
  add_filled_source(*db_, 1, "removing", 30'000, 120'000);
  ASSERT_EQ(file_count(1), 150'000);

  // The first call takes the 30,000 archive members and stops there. The 120,000 plain files then
  // go as 50,000, 50,000 and 20,000, and a last call answers 0 because nothing is left. Each
  // expected count is the one before less the batch: 150,000 - 30,000 = 120,000, then 70,000,
  // 20,000 and 0.
  const uint64_t expected_batches[] = {30'000, 50'000, 50'000, 20'000, 0};
  const int64_t expected_counts[] = {120'000, 70'000, 20'000, 0, 0};
  for (size_t i = 0; i < std::size(expected_batches); ++i) {
    auto deleted = purge_source_files(*db_, 1, kRemovalBatchSize);
    ASSERT_TRUE(deleted) << deleted.error().message();
    EXPECT_EQ(*deleted, expected_batches[i]) << "batch " << i;
    EXPECT_EQ(file_count(1), expected_counts[i]) << "batch " << i;
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE source_id = 1"), expected_counts[i]);
    if (i == 0) {
      EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE archive_id IS NOT NULL"), 0)
          << "the first batch held only archive members although fewer than 50,000 were left";
    }
  }
}

TEST_F(SourceRemoval, RemovesFilesFoldersAndRowWithEventsInOrder) {
  add_filled_source(*db_, 1, "removing", 30'000, 120'000, 40);
  add_filled_source(*db_, 2, "idle", 2, 5, 3);
  // Tags files of both sources, so that the single tag row left at the end shows that the removed
  // source's tags went with their files.
  exec_sql(*db_,
           "INSERT INTO tags (id, name, created_at) VALUES (1, 'keep', 0);"
           "INSERT INTO file_tags (file_id, tag_id, created_at)"
           " SELECT id, 1, 0 FROM files WHERE path IN ('/d/f7', '/a.zip/m1');");

  remove_source_with_reclaim(*db_, sink_, 1, /*fallback_estimate=*/1, kFastBeat);

  EXPECT_EQ(milestones(sink_), successful_removal());
  EXPECT_EQ(sink_.payloads_of("migration-start").at(0)["estimatedRows"], 150'000)
      << "the counted rows, not the fallback";
  EXPECT_EQ(sink_.payloads_of("migration-start").at(1)["estimatedRows"], 0);
  EXPECT_EQ(sink_.payloads_of("source-removed").at(0).dump(), R"({"id":1})");
  // Compared as text, so the order of the keys and the null fields are checked as well as the
  // values.
  EXPECT_EQ(sink_.payloads_of("source-removal-result").at(0).dump(),
            R"({"sourceId":1,"filesDeleted":150000,"bytesReclaimed":null,)"
            R"("skipReason":"not_worthwhile","neededBytes":null,"availableBytes":null})");

  // The heartbeat samples the running total, which moves batch by batch.
  const std::set<uint64_t> totals = {0, 30'000, 80'000, 130'000, 150'000};
  uint64_t previous = 0;
  // A run may produce no ticks at all, so the loop checks those that came and does not ask for a
  // number of them.
  for (const auto& tick : sink_.payloads_of("migration-progress")) {
    const auto rows = tick["processedRows"].get<uint64_t>();
    // Reclaiming processes no rows and its ticks carry 0. They stay out of the comparison with the
    // previous total, which a 0 after 150,000 would fail.
    if (tick["phase"] == kReclaimingPhase) {
      EXPECT_EQ(rows, 0u);
      continue;
    }
    EXPECT_TRUE(totals.contains(rows)) << rows;
    EXPECT_GE(rows, previous);
    previous = rows;
  }

  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE source_id = 1"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM folders WHERE source_id = 1"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources WHERE id = 1"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_tags"), 1) << "the other source's tag stays";
  EXPECT_EQ(file_count(2), 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM folders WHERE source_id = 2"), 3);
}

// Source 3 has folders but no files, and id 99 has no row at all. Both must still run through the
// full sequence and report success with 0 files, so a removal can be repeated after its row is
// gone.
TEST_F(SourceRemoval, EmptySourceAndVanishedRowCountAsRemoved) {
  add_filled_source(*db_, 3, "removing", 0, 0, 2);
  struct Case {
    int64_t id;
    const char* what;
  };
  for (const Case& c : {Case{3, "a source without files"}, Case{99, "a row already deleted"}}) {
    sink_.clear();
    remove_source_with_reclaim(*db_, sink_, c.id, 0, kFastBeat);
    EXPECT_EQ(milestones(sink_), successful_removal()) << c.what;
    EXPECT_EQ(sink_.payloads_of("migration-start").at(0)["estimatedRows"], 0) << c.what;
    EXPECT_EQ(sink_.payloads_of("source-removal-result").at(0)["filesDeleted"], 0) << c.what;
    EXPECT_EQ(sink_.payloads_of("source-removal-result").at(0)["sourceId"], c.id) << c.what;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM folders"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources"), 0);
}

// Each batch commits on its own: an error loses the batch it happens in, not the ones before, and
// the source keeps its 'removing' status so that a later run can carry on.
TEST_F(SourceRemoval, FailingBatchLeavesTheSourceRemovingForTheNextTry) {
  add_filled_source(*db_, 1, "removing", 0, 100'000);
  // The second batch reaches this row and is refused; the first stays committed.
  exec_sql(*db_,
           "CREATE TRIGGER refuse_delete BEFORE DELETE ON files WHEN OLD.path = '/d/f60000' "
           "BEGIN SELECT RAISE(ABORT, 'delete refused'); END");

  remove_source_with_reclaim(*db_, sink_, 1, 0, kFastBeat);

  EXPECT_EQ(milestones(sink_),
            (std::vector<std::string>{"migration-start Removing files",
                                      "migration-error Removing files", "source-removal-result"}));
  EXPECT_EQ(sink_.payloads_of("migration-error").at(0)["error"], "delete refused");
  // The result of a failed removal reports 0 files; the committed batch shows in the row counts
  // checked below.
  EXPECT_EQ(sink_.payloads_of("source-removal-result").at(0).dump(),
            R"({"sourceId":1,"filesDeleted":0,"bytesReclaimed":null,)"
            R"("skipReason":"error","neededBytes":null,"availableBytes":null})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources WHERE id = 1 AND sync_status = 'removing'"), 1);
  EXPECT_EQ(file_count(1), 50'000) << "the count follows the committed batch";
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE source_id = 1"), 50'000);

  // With the trigger gone, the second run counts the 50,000 rows still there and reports those,
  // not the 100,000 the source began with.
  exec_sql(*db_, "DROP TRIGGER refuse_delete");
  sink_.clear();
  remove_source_with_reclaim(*db_, sink_, 1, 0, kFastBeat);
  EXPECT_EQ(milestones(sink_), successful_removal());
  EXPECT_EQ(sink_.payloads_of("migration-start").at(0)["estimatedRows"], 50'000);
  EXPECT_EQ(sink_.payloads_of("source-removal-result").at(0)["filesDeleted"], 50'000);
}

// Waits until the sink holds `count` events of that name.
bool wait_for_count(const RecordingEventSink& sink, const std::string& name, size_t count) {
  // Counting by name lets a test wait for several removals, which emit one result each. The 30 s
  // limit turns a removal that hangs into a failed assertion.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (sink.payloads_of(name).size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(SourceRemoval, InterruptedRemovalsResumeTogetherAtStartup) {
  add_filled_source(*db_, 1, "removing", 500, 20'000, 5);
  add_filled_source(*db_, 2, "idle", 0, 10, 1);
  add_filled_source(*db_, 3, "idle", 0, 3'000, 2);
  ASSERT_TRUE(set_sync_status(*db_, 3, SyncStatus::kRemoving));  // as remove_source leaves it
  // The stored count is only the fallback; the rows themselves are counted.
  exec_sql(*db_, "UPDATE sources SET file_count = 1 WHERE id = 3");

  // The call starts the removals and answers how many, 2 here because source 2 is idle. As a
  // local, the runner is destroyed before the fixture's database and sink, which its tasks use.
  TaskRunner runner;
  EXPECT_EQ(resume_interrupted_removals(*db_, runner, unowned(sink_), kFastBeat), 2u);
  ASSERT_TRUE(wait_for_count(sink_, "source-removal-result", 2));

  auto lines = milestones(sink_);
  const auto first_result = std::find(lines.begin(), lines.end(), "source-removal-result");
  EXPECT_EQ(std::count(lines.begin(), first_result, "migration-start Removing files"), 2)
      << "both removals were under way before either finished";
  // The two results can come in either order, so they are matched by source id. Source 1 had 500 +
  // 20,000 = 20,500 files.
  std::map<int64_t, int64_t> deleted;
  for (const auto& result : sink_.payloads_of("source-removal-result")) {
    deleted[result["sourceId"].get<int64_t>()] = result["filesDeleted"].get<int64_t>();
  }
  EXPECT_EQ(deleted, (std::map<int64_t, int64_t>{{1, 20'500}, {3, 3'000}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources"), 1);
  EXPECT_EQ(file_count(2), 10);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 10);
}

// The three cases share one database and their order matters: the failed and the skipped reclaim
// leave the free pages in place, so the last case still has them to give back.
TEST(SourceRemovalReclaim, ReclaimOutcomesReachTheResult) {
  TempDir dir;
  // No auto-vacuum, so the reclaim is a full VACUUM that must fit on the volume.
  auto db = testing::catalogue_with_free_pages(dir / "kendrivel.db", false, 272);
  for (int64_t id : {1, 2, 3}) add_filled_source(db, id, "removing", 0, 10);

  {
    RecordingEventSink sink;
    RemovalOptions failing = kFastBeat;
    // Replaces the query for free space with one that fails. The files are already deleted by
    // then, so the removal still ends with source-removed and 10 files, and the error shows only
    // in the reclaim phase and in skipReason.
    failing.reclaim.disk = [](const std::filesystem::path&) -> Result<uint64_t> {
      return fail("Failed to read free space: Input/output error");
    };
    remove_source_with_reclaim(db, sink, 1, 0, failing);
    EXPECT_EQ(milestones(sink),
              (std::vector<std::string>{
                  "migration-start Removing files", "migration-complete Removing files",
                  "migration-start Reclaiming disk space", "migration-error Reclaiming disk space",
                  "source-removed", "source-removal-result"}));
    EXPECT_EQ(sink.payloads_of("migration-error").at(0)["error"],
              "Failed to read free space: Input/output error");
    EXPECT_EQ(sink.payloads_of("source-removal-result").at(0).dump(),
              R"({"sourceId":1,"filesDeleted":10,"bytesReclaimed":null,)"
              R"("skipReason":"error","neededBytes":null,"availableBytes":null})");
  }
  {
    RecordingEventSink sink;
    RemovalOptions cramped = kFastBeat;
    // Offers 4,096 bytes, far less than the VACUUM needs. The reclaim is skipped without an error,
    // and the result carries both the needed and the available figure.
    cramped.reclaim.disk = [](const std::filesystem::path&) -> Result<uint64_t> { return 4096; };
    remove_source_with_reclaim(db, sink, 2, 0, cramped);
    EXPECT_EQ(milestones(sink), successful_removal());
    auto result = sink.payloads_of("source-removal-result").at(0);
    EXPECT_EQ(result["skipReason"], "insufficient_disk");
    EXPECT_EQ(result["availableBytes"], 4096);
    EXPECT_GT(result["neededBytes"].get<uint64_t>(), uint64_t{1} << 30);
  }
  {
    RecordingEventSink sink;
    remove_source_with_reclaim(db, sink, 3, 0, kFastBeat);  // the volume's real free space
    EXPECT_EQ(milestones(sink), successful_removal());
    auto result = sink.payloads_of("source-removal-result").at(0);
    // A null skipReason means that the VACUUM ran, so this case needs enough real free space on
    // the test volume.
    EXPECT_TRUE(result["skipReason"].is_null()) << result.dump();
    // 256 << 20 is 268,435,456 bytes, or 256 MiB, the least that must come back.
    EXPECT_GE(result["bytesReclaimed"].get<uint64_t>(), uint64_t{256} << 20);
  }
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sources"), 0);
}

}  // namespace
}  // namespace kendrivel::sources
