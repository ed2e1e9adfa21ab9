/*
 * Drives the catalogue's compaction on real database files and checks both the events it emits and
 * the state it leaves behind. Free space comes from a probe in the options, so one database can be
 * led through a failing probe, too little room and the volume's real space. Those three runs share
 * the database, and the one that reclaims must stay last because the other two need the free pages
 * still in place. The estimate is checked beside the runs with the same kind of probe.
 */
#include "persistence/maintenance.h"

#include <gtest/gtest.h>

#include "sources/catalogue_events.h"
#include "support/large_catalogue.h"
#include "support/temp_dir.h"

namespace kendrivel::sources {
namespace {

using namespace persistence;
using namespace std::chrono_literals;
using testing::catalogue_with_free_pages;
using testing::TempDir;

constexpr int kBallastMib = 272;  // a little above the 256 MiB a reclaim needs to be worthwhile

ReclaimOptions with_space(DiskSpaceProbe disk) { return {.disk = disk}; }

// The compaction with its progress sent to the sink as events.
void run_compaction(const Database& db, EventSink& sink, const ReclaimOptions& options) {
  // Declared before progress so that it is destroyed after it, since progress is built on it.
  TaskRunner runner;
  CatalogueEvents progress(sink, runner, 10ms);
  persistence::run_compaction(db, progress, options);
}

// The lambda copies the byte count and the pointer, so the probe may outlive this call.
DiskSpaceProbe fixed_space(uint64_t bytes, int* calls = nullptr) {
  return [=](const std::filesystem::path&) -> Result<uint64_t> {
    if (calls != nullptr) ++*calls;
    return bytes;
  };
}

// Asks the writer's own connection, because a setting such as temp_store belongs to a connection
// and a reader would answer for itself.
int64_t writer_pragma(const Database& db, const char* sql) {
  return db.with_writer([&](Connection& c) { return c.query_row(sql, int64_column); }).value();
}

// Drops the heartbeat ticks, whose number depends on how long a run takes, so that the rest can be
// compared exactly.
std::vector<std::string> names_without_progress(const RecordingEventSink& sink) {
  auto names = sink.names();
  std::erase(names, "migration-progress");
  return names;
}

// An apostrophe would end an SQL string literal early if the folder's path went into a statement
// unescaped.
TEST(Reclaim, FullVacuumInAFolderWhoseNameHasAnApostrophe) {
  TempDir dir;
  const auto folder = dir.path() / "Bob's catalogue";
  std::filesystem::create_directories(folder);
  auto db = catalogue_with_free_pages(folder / "kendrivel.db", /*incremental=*/false, kBallastMib);
  ASSERT_EQ(read_auto_vacuum(db).value(), AutoVacuumMode::kNone);
  const auto stats = database_size_stats(db).value();
  // Taken from the live bytes rather than fixed, so needed - 1 is exactly one byte short whatever
  // size the catalogue comes out at.
  const uint64_t needed = full_vacuum_needed_bytes(live_bytes(stats));

  auto estimate = estimate_compaction(db, fixed_space(needed - 1));
  ASSERT_TRUE(estimate) << estimate.error().message();
  EXPECT_EQ(to_json(*estimate).dump(), Json({{"reclaimableBytes", reclaimable_bytes(stats)},
                                             {"liveBytes", live_bytes(stats)},
                                             {"availableBytes", needed - 1},
                                             {"neededBytes", needed},
                                             {"fits", false}})
                                           .dump());

  {
    RecordingEventSink sink;
    run_compaction(db, sink, with_space([](const std::filesystem::path& f) -> Result<uint64_t> {
                     return fail("Failed to read free space of {}: Input/output error", f.string());
                   }));
    EXPECT_EQ(
        names_without_progress(sink),
        (std::vector<std::string>{"migration-start", "migration-error", "compaction-result"}));
    // The path in the message is the folder, so the probe is asked about the directory holding the
    // catalogue and not about the database file.
    EXPECT_EQ(sink.payloads_of("migration-error").at(0)["error"],
              "Failed to read free space of " + folder.string() + ": Input/output error");
    // A failed run still ends with a result event, after the error event.
    EXPECT_EQ(sink.payloads_of("compaction-result").at(0)["skipReason"], "error");
  }
  {
    RecordingEventSink sink;
    // Too little room is a normal outcome: the phase completes without an error event, and the
    // reason stands in the result.
    run_compaction(db, sink, with_space(fixed_space(needed - 1)));
    EXPECT_EQ(
        names_without_progress(sink),
        (std::vector<std::string>{"migration-start", "migration-complete", "compaction-result"}));
    auto result = sink.payloads_of("compaction-result").at(0);
    EXPECT_EQ(result["skipReason"], "insufficient_disk");
    EXPECT_EQ(result["neededBytes"], needed);
    EXPECT_EQ(result["availableBytes"], needed - 1);
  }
  {
    // The real free space of the volume this time.
    RecordingEventSink sink;
    run_compaction(db, sink, with_space(system_disk_space));
    // The streamed payload is evaluated only when the comparison fails, so front() is not called
    // on the empty list of a passing run.
    EXPECT_EQ(
        names_without_progress(sink),
        (std::vector<std::string>{"migration-start", "migration-complete", "compaction-result"}))
        << sink.payloads_of("migration-error").front().dump();
    EXPECT_EQ(sink.payloads_of("migration-start").at(0).dump(),
              R"({"phase":"Compacting database","estimatedRows":0})");
    auto result = sink.payloads_of("compaction-result").at(0);
    EXPECT_TRUE(result["skipReason"].is_null()) << result.dump();
    EXPECT_GE(result["bytesReclaimed"].get<uint64_t>(), uint64_t{256} << 20);
  }
  EXPECT_EQ(read_auto_vacuum(db).value(), AutoVacuumMode::kIncremental)
      << "the VACUUM applies the catalogue's incremental setting";
  EXPECT_EQ(writer_pragma(db, "PRAGMA temp_store"), 2) << "temporary store back in memory";
  // Fewer than three entries are fine, as the log and shared-memory file may be gone; a fourth
  // would be a file the compaction left behind.
  auto leftovers = std::distance(std::filesystem::directory_iterator(folder),
                                 std::filesystem::directory_iterator());
  EXPECT_LE(leftovers, 3) << "only the catalogue, its log and its shared-memory file";
}

TEST(Reclaim, SmallCatalogueIsNotWorthReclaiming) {
  TempDir dir;
  auto db = Database::open(dir / "kendrivel.db").value();
  RecordingEventSink sink;
  // With no free space at all the reason is still not_worthwhile, so the worth of a reclaim is
  // settled before room is considered.
  run_compaction(db, sink, with_space(fixed_space(0)));
  EXPECT_EQ(
      names_without_progress(sink),
      (std::vector<std::string>{"migration-start", "migration-complete", "compaction-result"}));
  EXPECT_EQ(
      sink.payloads_of("compaction-result").at(0).dump(),
      R"({"bytesReclaimed":null,"skipReason":"not_worthwhile","neededBytes":null,"availableBytes":null})");
  // The banner's heartbeat counts rows in this phase, and there are none.
  for (const auto& progress : sink.payloads_of("migration-progress")) {
    EXPECT_EQ(progress["processedRows"], 0);
  }

  // Five bytes are enough here because the need is zero.
  auto estimate = estimate_compaction(db, fixed_space(5));
  ASSERT_TRUE(estimate);
  EXPECT_EQ(estimate->needed_bytes, 0u) << "incremental mode needs no room for a VACUUM";
  EXPECT_TRUE(estimate->fits);
  EXPECT_EQ(estimate->available_bytes, 5u);
}

}  // namespace
}  // namespace kendrivel::sources
