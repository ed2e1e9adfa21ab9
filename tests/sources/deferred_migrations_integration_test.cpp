/*
 * Runs the deferred migration steps on a real catalogue and checks their events, the indexes they
 * build and the columns they backfill. The steps run in the order of kPhases, and one with nothing
 * left to do emits no event, which is why several tests run them twice. The sink gathers events
 * across runs, so it is cleared before a run that is judged by itself. The last test opens its own
 * database, as it needs a pool with a single reader.
 */
#include "persistence/deferred.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "persistence/listing_indexes.h"
#include "sources/catalogue_events.h"
#include "support/event_lines.h"
#include "support/temp_dir.h"

namespace kendrivel::sources {
namespace {

using namespace persistence;
using namespace std::chrono_literals;
using testing::milestones;
using testing::TempDir;

// A step's final event waits for the current heartbeat sleep, so a short beat keeps the tests
// quick and lets ticks appear.
constexpr auto kFastBeat = 10ms;

// The migrations with their progress sent to the sink as events.
void run_deferred_migrations(const Database& db, EventSink& sink,
                             std::chrono::milliseconds beat = kHeartbeatInterval) {
  TaskRunner runner;
  CatalogueEvents progress(sink, runner, beat);
  persistence::run_deferred_migrations(db, progress);
}

// The order matters: expected event lists are built from it, and the exhausted pool test matches
// the i-th event to the i-th phase.
const char* const kPhases[] = {"Optimizing file index", "Building folder index",
                               "Building subfolder index", "Recounting files",
                               "Optimizing refresh index"};

// The expected lines of a run in which no step is skipped or fails, each an event name, a space
// and the phase.
std::vector<std::string> start_and_complete_of_every_step() {
  std::vector<std::string> lines;
  for (const char* phase : kPhases) {
    lines.push_back(std::string("migration-start ") + phase);
    lines.push_back(std::string("migration-complete ") + phase);
  }
  return lines;
}

// Progress ticks of a step lie between its start and its final event.
void expect_progress_inside_steps(const RecordingEventSink& sink) {
  // Empty between steps, so a tick that comes after its step's final event is compared with an
  // empty phase and fails.
  std::string open_phase;
  for (const auto& event : sink.events()) {
    const auto phase = event.payload["phase"].get<std::string>();
    if (event.name == "migration-start") open_phase = phase;
    if (event.name == "migration-progress") {
      EXPECT_EQ(phase, open_phase);
    }
    if (event.name == "migration-complete" || event.name == "migration-error") open_phase.clear();
  }
}

class DeferredMigrations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(dir_ / "kendrivel.db");
    ASSERT_TRUE(opened) << opened.error().message();
    db_.emplace(std::move(*opened));
  }

  // A failed ASSERT here returns from this helper only; the test is marked as failed but carries
  // on with its next line.
  void exec(const std::string& sql) {
    auto done = db_->with_writer([&](Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(done) << done.error().message() << "\n" << sql;
  }

  // Reads one column of one row through a pooled reader, as an integer by default or as optional
  // text. A failed query is recorded as a test failure and then yields T{}, that is 0 or nullopt,
  // so callers need no check of their own.
  template <typename T = int64_t>
  T scalar(const std::string& sql) {
    auto value = db_->with_reader([&](Connection& c) {
      return c.query_row(sql, [](const Row& row) {
        if constexpr (std::is_same_v<T, int64_t>) {
          return row.int64(0);
        } else {
          return row.optional_text(0);
        }
      });
    });
    EXPECT_TRUE(value) << value.error().message() << "\n" << sql;
    return value.value_or(T{});
  }

  std::optional<std::string> text(const std::string& sql) {
    return scalar<std::optional<std::string>>(sql);
  }

  // COUNT(*) gives a row even when nothing matches, so a missing index reads as 0 and not as a
  // failed query.
  bool index_exists(const std::string& name) {
    return scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='" + name +
                  "'") == 1;
  }

  // Adds a row as an older catalogue would hold it: parent_path is left out, so the backfill has
  // something to fill. The name is what follows the last slash, so "/docs/a.txt" gives "a.txt";
  // without a slash rfind returns npos, adding 1 wraps to 0 and the whole path is the name.
  void add_file(int64_t id, int64_t source, const std::string& path,
                std::optional<int64_t> archive = std::nullopt) {
    const auto name = path.substr(path.rfind('/') + 1);
    exec(fmt::format(
        "INSERT INTO files (id, source_id, name, path, size, modified_at, archive_id) VALUES "
        "({}, {}, '{}', '{}', 1, 0, {})",
        id, source, name, path, archive ? std::to_string(*archive) : "NULL"));
  }

  void run() { run_deferred_migrations(*db_, sink_, kFastBeat); }

  // Declared before the database so that the database is closed before its folder is removed.
  TempDir dir_;
  std::optional<Database> db_;
  RecordingEventSink sink_;
};

TEST_F(DeferredMigrations, FreshCatalogueRunsEveryStepOnceAndThenNothing) {
  // Real heartbeat interval: every step is shorter than one beat.
  run_deferred_migrations(*db_, sink_);
  EXPECT_EQ(milestones(sink_), start_and_complete_of_every_step());
  EXPECT_TRUE(sink_.payloads_of("migration-progress").empty());
  // There are no sources or folders yet, so each estimate is zero.
  for (const auto& start : sink_.payloads_of("migration-start")) {
    EXPECT_EQ(start["estimatedRows"], 0);
  }
  for (const auto& complete : sink_.payloads_of("migration-complete")) {
    // The final event waits for the heartbeat's current sleep.
    EXPECT_GE(complete["elapsedMs"].get<uint64_t>(), 500u);
    EXPECT_LT(complete["elapsedMs"].get<uint64_t>(), 2000u);
  }
  // Four indexes for five steps: the recount builds none and leaves its revision in the settings
  // instead.
  for (const char* index : {"idx_files_source_top_name", "idx_files_source_parent_name",
                            "idx_folders_source_parent_name", "idx_files_source_generation"}) {
    EXPECT_TRUE(index_exists(index)) << index;
  }
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'file_counts_recompute_revision'"), "2");

  sink_.clear();
  run_deferred_migrations(*db_, sink_);
  EXPECT_TRUE(sink_.events().empty()) << "an up-to-date catalogue emits nothing";
}

// A first index goes without the index of each source's names and builds it after its rows: the
// migrations leave it to the run rather than have the run keep it row by row.
TEST_F(DeferredMigrations, TheIndexOfEachSourcesNamesIsLeftToAFirstIndexUnderWay) {
  // Two checks in one: the call succeeded, and it reports that a first index did begin.
  auto began = begin_first_index(*db_, 1);
  ASSERT_TRUE(began && *began);
  run();
  EXPECT_FALSE(index_exists("idx_files_source_top_name"));
  const auto lines = milestones(sink_);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "migration-start Optimizing file index"), 0);
  // Only the one index is held back; the other steps run as usual.
  EXPECT_TRUE(index_exists("idx_files_source_parent_name"));
  // Ending the first index builds the missing index itself, as no further run of the migrations
  // comes before the check.
  ASSERT_TRUE(end_first_index(*db_));
  EXPECT_TRUE(index_exists("idx_files_source_top_name"));
}

TEST_F(DeferredMigrations, UpgradedCatalogueIsBackfilledAndRecounted) {
  // The count of 999 is wrong on purpose. It shows that estimates come from the stored counts, and
  // that the recount replaces them with the real number of rows.
  exec(
      "INSERT INTO sources (id, type, name, file_count, created_at) VALUES "
      "(1, 'local', 'one', 999, 0), (2, 'local', 'two', 0, 0)");
  // Ids on both sides of every window edge: (0, 50000], (50000, 100000], (100000, 150000].
  add_file(1, 1, "/a.txt");
  add_file(50000, 1, "/docs/a.txt");
  add_file(50001, 1, "/docs/sub/a.txt");
  add_file(100000, 1, "/docs/sub/deeper/b.txt");
  add_file(100001, 1, "/top.md");
  add_file(110000, 1, "/docs/z.zip");
  // A member of the archive with id 110000, the row just above. It counts as a file but must come
  // out without a parent path.
  add_file(110001, 1, "/docs/z.zip/inner/m.txt", 110000);
  add_file(120000, 1, "/docs/last.txt");
  // Shares the first window of ids with rows of source 1, and must be filled and counted for its
  // own source.
  add_file(7, 2, "/other/c.txt");
  exec(
      "INSERT INTO folders (id, source_id, path, name, created_at) VALUES "
      "(1, 1, '/docs', 'docs', 0), (100000, 1, '/docs/sub', 'sub', 0), "
      "(100001, 1, '/docs/sub/deeper', 'deeper', 0)");
  // Revision 1 is below the current 2, so the recount is due. The second key is an older marker
  // that the recount must remove.
  exec(
      "INSERT INTO settings (key, value) VALUES ('file_counts_recompute_revision', '1'), "
      "('file_counts_recomputed_v1', 'true')");

  run();

  EXPECT_EQ(milestones(sink_), start_and_complete_of_every_step());
  expect_progress_inside_steps(sink_);
  // One start for each step, in the order of kPhases.
  auto starts = sink_.payloads_of("migration-start");
  ASSERT_EQ(starts.size(), 5u);
  EXPECT_EQ(starts[0]["estimatedRows"], 999) << "stored counts, before the recount";
  EXPECT_EQ(starts[1]["estimatedRows"], 999);
  EXPECT_EQ(starts[2]["estimatedRows"], 3) << "folder rows";
  EXPECT_EQ(starts[3]["estimatedRows"], 999);
  // The recount has run by now, so the last step's estimate is the sum of the true counts: 8 for
  // source 1 and 1 for source 2.
  EXPECT_EQ(starts[4]["estimatedRows"], 9) << "counts after the recount";

  // A file at the top has "/" as its parent, not an empty string; deeper paths lose the last slash
  // and what follows, so "/docs/sub/a.txt" gives "/docs/sub".
  const std::pair<int64_t, std::string> file_parents[] = {
      {1, "/"},      {50000, "/docs"},  {50001, "/docs/sub"}, {100000, "/docs/sub/deeper"},
      {100001, "/"}, {110000, "/docs"}, {120000, "/docs"},    {7, "/other"}};
  for (const auto& [id, parent] : file_parents) {
    EXPECT_EQ(text(fmt::format("SELECT parent_path FROM files WHERE id = {}", id)), parent) << id;
  }
  EXPECT_EQ(text("SELECT parent_path FROM files WHERE id = 110001"), std::nullopt)
      << "archive members keep no parent path";
  EXPECT_EQ(text("SELECT parent_path FROM folders WHERE id = 1"), "/");
  EXPECT_EQ(text("SELECT parent_path FROM folders WHERE id = 100000"), "/docs");
  EXPECT_EQ(text("SELECT parent_path FROM folders WHERE id = 100001"), "/docs/sub");

  // The eight rows are ids 1, 50000, 50001, 100000, 100001, 110000, 110001 and 120000.
  EXPECT_EQ(scalar("SELECT file_count FROM sources WHERE id = 1"), 8) << "archive members count";
  EXPECT_EQ(scalar("SELECT file_count FROM sources WHERE id = 2"), 1);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'file_counts_recompute_revision'"), "2");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM settings WHERE key = 'file_counts_recomputed_v1'"), 0);
}

TEST_F(DeferredMigrations, RecountRunsOnlyBelowTheCurrentRevision) {
  // Gets the other four steps done first, so that in the loop only the recount can emit events.
  run();
  struct Case {
    std::optional<std::string> stored;
    bool recounts;
  };
  // A missing or unreadable revision counts as out of date. A higher one, such as 3, is left alone
  // rather than taken back to 2.
  const Case cases[] = {{std::nullopt, true}, {"1", true},  {"0", true},
                        {"abc", true},        {"2", false}, {"3", false}};
  for (const auto& c : cases) {
    // Removes what the previous case or its recount stored, so the insert meets no existing key
    // and the missing case really has no row.
    exec("DELETE FROM settings WHERE key = 'file_counts_recompute_revision'");
    if (c.stored) {
      exec("INSERT INTO settings (key, value) VALUES ('file_counts_recompute_revision', '" +
           *c.stored + "')");
    }
    sink_.clear();
    run();
    const auto expected = c.recounts
                              ? std::vector<std::string>{"migration-start Recounting files",
                                                         "migration-complete Recounting files"}
                              : std::vector<std::string>{};
    EXPECT_EQ(milestones(sink_), expected) << c.stored.value_or("<missing>");
  }
}

TEST_F(DeferredMigrations, FailingBackfillWindowKeepsEarlierWindowsAndRetriesNextStart) {
  exec(
      "INSERT INTO sources (id, type, name, file_count, created_at) VALUES (1, 'local', 's', 3, "
      "0)");
  add_file(10, 1, "/a/one.txt");
  add_file(60000, 1, "/b/two.txt");
  // Refuses the second window only: id 10 lies in (0, 50000] and is filled, while id 60000 lies in
  // (50000, 100000] and aborts its update.
  exec(
      "CREATE TRIGGER refuse_backfill BEFORE UPDATE OF parent_path ON files "
      "WHEN NEW.id > 50000 BEGIN SELECT RAISE(ABORT, 'backfill refused'); END");

  run();

  // The failed step ends with an error in place of its completion, and the three steps after it
  // still run.
  EXPECT_EQ(milestones(sink_),
            (std::vector<std::string>{
                "migration-start Optimizing file index", "migration-complete Optimizing file index",
                "migration-start Building folder index", "migration-error Building folder index",
                "migration-start Building subfolder index",
                "migration-complete Building subfolder index", "migration-start Recounting files",
                "migration-complete Recounting files", "migration-start Optimizing refresh index",
                "migration-complete Optimizing refresh index"}));
  EXPECT_EQ(sink_.payloads_of("migration-error").at(0)["error"], "backfill refused");
  EXPECT_EQ(text("SELECT parent_path FROM files WHERE id = 10"), "/a") << "first window committed";
  EXPECT_EQ(text("SELECT parent_path FROM files WHERE id = 60000"), std::nullopt);
  // The index is built only once the backfill is through, so a failed step stays undone and the
  // next run takes it up again.
  EXPECT_FALSE(index_exists("idx_files_source_parent_name"));

  exec("DROP TRIGGER refuse_backfill");
  sink_.clear();
  run();
  // Only the failed step runs again; the others, the recount among them, find their work done and
  // stay silent.
  EXPECT_EQ(milestones(sink_),
            (std::vector<std::string>{"migration-start Building folder index",
                                      "migration-complete Building folder index"}));
  EXPECT_EQ(text("SELECT parent_path FROM files WHERE id = 60000"), "/b");
  EXPECT_TRUE(index_exists("idx_files_source_parent_name"));
}

TEST_F(DeferredMigrations, StepsLeaveTheWritersCacheEmptyAndItsSettingsAsConfigured) {
  // An index run may be writing beside the steps; the table they read through the writer's
  // cache must not stay there beside the run's pages, nor the run find the cache shrunk.
  exec(
      "INSERT INTO sources (id, type, name, file_count, created_at) VALUES "
      "(1, 'local', 's', 0, 0)");
  // Twenty thousand rows with long paths, written through the writer in one statement, so that its
  // page cache fills up.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO files (source_id, name, path, size, modified_at) SELECT 1, 'f' || i, "
      "'/a/rather/long/folder/path/to/make/the/rows/wide/f' || i, i, i FROM n");
  // Both figures are read on the writer, as the cache and its size belong to a connection. The
  // second of the pair is still a result, which has to be checked before it is read.
  auto writer_cache = [&] {
    return db_->with_writer([](Connection& c) {
      return std::pair(c.cache_used_bytes(), c.query_row("PRAGMA cache_size", int64_column));
    });
  };
  const auto [before, configured] = writer_cache();
  // A precondition: were the cache not above 2 MiB here, the small figure after the run would
  // prove nothing.
  ASSERT_GT(before, 2 << 20) << "the rows just written are in the writer's cache";

  run();

  // The last step did its work, so the cache is not small merely because nothing ran.
  EXPECT_TRUE(index_exists("idx_files_source_generation"));
  const auto [after, size_after] = writer_cache();
  // At most 64 KiB may remain of the more than 2 MiB held before.
  EXPECT_LT(after, 64 << 10);
  ASSERT_TRUE(configured && size_after);
  EXPECT_EQ(*size_after, *configured);
  // The steps sort through a temporary file; the writer's own statements in memory again.
  auto temp_store = db_->with_writer(
      [](Connection& c) { return c.query_row("PRAGMA temp_store", int64_column); });
  // In SQLite 2 means memory; the fallback of -1 makes a failed read fail the check as well.
  EXPECT_EQ(temp_store.value_or(-1), 2);
}

TEST(DeferredMigrationsPool, ExhaustedPoolFailsEachCheckAndEveryStepStillRuns) {
  TempDir dir;
  // A pool of one reader is used up by a single holder, and the short timeout keeps the five
  // failing waits brief.
  auto db =
      Database::open(dir / "kendrivel.db",
                     ReadPoolConfig{.max_size = 1, .min_idle = 1, .connection_timeout = 100ms});
  ASSERT_TRUE(db) << db.error().message();

  // Two signals: holding says that the reader is taken, and release lets the holder give it back.
  std::promise<void> holding;
  std::promise<void> release;
  std::thread holder([&] {
    (void)db->with_reader([&](Connection&) {
      holding.set_value();
      release.get_future().wait();
      return Result<int>(0);
    });
  });
  // Without this wait the migrations might get the only reader before the holder thread does.
  holding.get_future().wait();

  RecordingEventSink sink;
  run_deferred_migrations(*db, sink, kFastBeat);
  // Must come before the join, because the holder thread ends only after this signal.
  release.set_value();
  holder.join();

  auto events = sink.events();
  // One error for each step and no start event: the check that needs a reader fails before the
  // step is announced.
  ASSERT_EQ(events.size(), 5u);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].name, "migration-error");
    EXPECT_EQ(events[i].payload["phase"], kPhases[i]);
    // Only the beginning is compared, which leaves the rest of the pool's message free to change.
    EXPECT_TRUE(events[i].payload["error"].get<std::string>().starts_with(
        "Connection pool error: timed out waiting for connection"))
        << events[i].payload.dump();
  }
}

}  // namespace
}  // namespace kendrivel::sources
