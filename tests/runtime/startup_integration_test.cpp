/*
 * Runs the real start-up against a temporary data folder and checks what it leaves behind: log
 * lines, settings rows, source states, emitted events, and the error when it cannot start. The
 * fixture points the environment variables into its own folder, so each test begins with no
 * catalogue. Tests that need earlier state run a first start inside a block, write rows through
 * its database and let it end before the second start, because two live instances on one data
 * folder are refused. Tests that look at events build their own hub and attach a recording sink
 * before they call setup.
 */
#include "runtime/startup.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "support/temp_dir.h"
#include "util/log.h"

namespace kendrivel::runtime {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

// The read gives a result around an optional value, and both layers are folded into one: a missing
// row and a failed read both come back as nullopt.
std::optional<std::string> setting(const persistence::Database& db, const char* key) {
  auto value = db.with_reader([&](persistence::Connection& conn) {
    return conn.query_optional(
        "SELECT value FROM settings WHERE key = ?1",
        [](const persistence::Row& r) { return r.text(0); }, std::string(key));
  });
  return value ? *value : std::nullopt;
}

class StartupTest : public ::testing::Test {
 protected:
  // Declared first because the variables below take their paths from it. Members are destroyed in
  // reverse order, so the folder outlives them.
  TempDir dir;
  // The catalogue file is created in this folder as kendrivel.db, a path the last test of the
  // fixture relies on.
  ScopedEnv data{"KENDRIVEL_DATA_DIR", (dir / "data").string()};
  ScopedEnv xdg_data{"XDG_DATA_HOME", (dir / "xdg-data").string()};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "runtime").string()};

  // The hub has no sink, so this suits tests that ignore events. The returned value holds the
  // running instance: how long the caller keeps it decides when the data folder can be used by
  // another start.
  Result<Startup> run_setup(bool e2e) {
    return setup({std::make_shared<EventHub>(), e2e, nullptr});
  }
};

TEST_F(StartupTest, StepsRunInOrderOnAFreshDataFolder) {
  // Logging has to be up before setup runs, since the log file is what the order is read from.
  ASSERT_TRUE(init_logging(dir / "log"));
  auto startup = run_setup(false);
  ASSERT_TRUE(startup) << startup.error().message();
  // Lines may still be buffered in the logger, and reading the file without a flush could miss the
  // last ones.
  spdlog::default_logger()->flush();
  const std::string log = read_file(dir / "log" / "kendrivel.log");
  const char* expected[] = {
      "setup: catalogue open at",
      "setup: deferred migrations started",
      "setup: file watcher and indexing task manager created",
      "setup: file-operation lock created",
      "setup: 0 interrupted source removal(s) resumed",
      "setup: watching local sources in the background",
      "setup: sync cancellation registry created",
      "setup: sync interval 600 s",
      "setup: network connectors registered (webdav, s3)",
      "setup: sync scheduler",
      "setup: periodic catalogue maintenance started",
      "setup: stored global hotkey",
      "setup: MCP server state",
      "setup: stale MCP endpoint file",
      "setup: shared state managed",
      "setup: headless: no tray",
      "setup: done",
  };
  // Each search begins where the previous line was found, so a line logged too early is not seen
  // and fails like a missing one. For example, "setup: done" written before "setup: shared state
  // managed" would give npos in the last round.
  size_t at = 0;
  for (const char* line : expected) {
    size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    at = found;
  }
  // Outside end-to-end mode the first run is left open: neither the log line nor the settings row
  // may appear.
  EXPECT_EQ(log.find("first run marked completed"), std::string::npos);
  EXPECT_FALSE(setting(startup->state.db, "first_run_completed"));

  // Both network protocols are reachable through the shared registry.
  std::set<std::string> protocols;
  for (const auto& connector : startup->state.connectors.all()) {
    protocols.insert(connector->descriptor().id);
  }
  // Compared as a set, so the order in which the registry lists its connectors does not matter.
  EXPECT_EQ(protocols, (std::set<std::string>{"s3", "webdav"}));
  EXPECT_TRUE(startup->state.connectors.get("webdav"));
  EXPECT_TRUE(startup->state.connectors.get("s3"));
}

TEST_F(StartupTest, EndToEndModeSeedsFirstRunAndStartsNoScheduler) {
  ASSERT_TRUE(init_logging(dir / "log"));
  auto startup = run_setup(true);
  ASSERT_TRUE(startup) << startup.error().message();
  spdlog::default_logger()->flush();
  const std::string log = read_file(dir / "log" / "kendrivel.log");
  EXPECT_NE(log.find("end-to-end mode: no sync scheduler"), std::string::npos);
  // The text looked for starts with "setup: ", so the line checked above, which has "no" before
  // "sync scheduler", does not match it.
  EXPECT_EQ(log.find("setup: sync scheduler"), std::string::npos);
  EXPECT_NE(log.find("setup: periodic catalogue maintenance"), std::string::npos);
  EXPECT_EQ(setting(startup->state.db, "first_run_completed"), "true");
}

TEST_F(StartupTest, SeedingKeepsAStoredValue) {
  {
    // The block ends this instance before the second start, which would otherwise be refused.
    auto first = run_setup(false);
    ASSERT_TRUE(first);
    // The first start ran outside end-to-end mode and stored no such row, so a plain INSERT is
    // enough.
    ASSERT_TRUE(first->state.db.with_writer([](persistence::Connection& conn) {
      return conn.execute(
          "INSERT INTO settings (key, value) VALUES ('first_run_completed', 'false')");
    }));
  }
  auto second = run_setup(true);
  ASSERT_TRUE(second) << second.error().message();
  // The second start would seed "true" on a fresh folder. Reading "false" shows that seeding only
  // fills in a missing value.
  EXPECT_EQ(setting(second->state.db, "first_run_completed"), "false");
}

TEST_F(StartupTest, SecondInstanceOnTheSameDataFolderIsRefused) {
  auto first = run_setup(false);
  ASSERT_TRUE(first);
  auto second = run_setup(false);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("already running"), std::string::npos);
  // The first instance is untouched and the folder is free again once it ends.
  EXPECT_TRUE(first->state.db.with_reader(
      [](persistence::Connection& conn) { return conn.execute_batch("SELECT 1"); }));
  // Assigning an error destroys the Startup held in the result here instead of at the end of the
  // test, and the start on the next line needs it gone.
  first = std::unexpected(Error("ended"));
  EXPECT_TRUE(run_setup(false));
}

TEST_F(StartupTest, InterruptedRemovalIsResumed) {
  {
    auto first = run_setup(false);
    ASSERT_TRUE(first);
    // The status "removing" is what the next start takes as a removal that was cut off, so the row
    // stands in for a process that ended halfway.
    ASSERT_TRUE(first->state.db.with_writer([](persistence::Connection& conn) {
      return conn.execute(
          "INSERT INTO sources (type, name, path, created_at, sync_status) "
          "VALUES ('local', 'Old', '/nowhere', 0, 'removing')");
    }));
  }
  auto events = std::make_shared<EventHub>();
  auto recorded = std::make_shared<RecordingEventSink>();
  // Attached before setup, because the removal may finish and send its event before setup returns.
  events->attach(recorded);
  auto startup = setup({events, false, nullptr});
  ASSERT_TRUE(startup);
  EXPECT_TRUE(recorded->wait_for("source-removed", std::chrono::seconds(60)));
}

// A sync cut off by the end of the process leaves its source "syncing"; the next start frees it
// whether or not a scheduler runs, keeping the checkpoint the next sync resumes from.
TEST_F(StartupTest, SourcesLeftSyncingAreResetAtEveryStart) {
  // Both rounds use the same data folder, so the second one starts on the catalogue the first one
  // left.
  for (bool e2e : {true, false}) {
    {
      auto first = run_setup(e2e);
      ASSERT_TRUE(first);
      ASSERT_TRUE(first->state.db.with_writer([](persistence::Connection& conn) {
        // The DELETE clears the rows of the previous round, which would otherwise show up twice in
        // the comparison. "Failed" is the control row: a status other than "syncing" has to
        // survive the start.
        return conn.execute_batch(
            "DELETE FROM sources;"
            "INSERT INTO sources (type, name, path, created_at, sync_status, delta_token) "
            "VALUES ('network', 'Cut', '', 0, 'syncing', 'cursor-1'),"
            "       ('network', 'Failed', '', 0, 'error', NULL)");
      }));
    }
    auto startup = run_setup(e2e);
    ASSERT_TRUE(startup) << startup.error().message();
    // Each row is joined into one text, such as "Cut:idle:cursor-1". COALESCE is needed because
    // joining a NULL token would make the whole text NULL.
    auto rows = startup->state.db.with_reader([](persistence::Connection& conn) {
      return conn.query_rows(
          "SELECT name || ':' || sync_status || ':' || COALESCE(delta_token, '-') FROM sources "
          "ORDER BY name",
          [](const persistence::Row& r) { return r.text(0); });
    });
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<std::string>{"Cut:idle:cursor-1", "Failed:error:-"})) << e2e;
  }
}

TEST_F(StartupTest, LocalSourcesAreWatchedFromTheStart) {
  const std::filesystem::path folder = dir / "Photos";
  // The folder exists before the start that is meant to watch it.
  std::filesystem::create_directories(folder);
  {
    auto first = run_setup(false);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->state.db.with_writer([&](persistence::Connection& conn) {
      return conn.execute(
          "INSERT INTO sources (type, name, path, created_at) VALUES ('local', 'Photos', ?1, 0)",
          folder.string());
    }));
  }
  auto events = std::make_shared<EventHub>();
  auto recorded = std::make_shared<RecordingEventSink>();
  events->attach(recorded);
  auto startup = setup({events, false, nullptr});
  ASSERT_TRUE(startup);
  // The watch comes up with the start's background work: a file written before it is in place
  // is not reported, so files are written until one is.
  std::optional<Json> changes;
  // Every path is kept, since the change that is reported may belong to an earlier file than the
  // last one written.
  std::vector<std::string> written;
  // Each round writes a file under a new name and waits up to one second, so the test gives up
  // after about 30 seconds and ends early on the first event.
  for (int i = 0; i < 30 && !changes; ++i) {
    written.push_back((folder / fmt::format("new-{}.txt", i)).string());
    testing::write_file(written.back(), "x");
    changes = recorded->wait_for("file-changes", std::chrono::seconds(1));
  }
  ASSERT_TRUE(changes) << "no change reported in 30 s";
  EXPECT_THAT(written, ::testing::Contains((*changes)["changes"][0]["path"].get<std::string>()));
}

TEST_F(StartupTest, CatalogueThatCannotBeOpenedStopsStartUp) {
  // Opening a directory as a database fails whatever rights the user has, which removing
  // permissions would not ensure for root.
  std::filesystem::create_directories(dir / "data" / "kendrivel.db");  // a folder, not a file
  auto startup = run_setup(false);
  ASSERT_FALSE(startup);
  EXPECT_NE(startup.error().message().find("kendrivel.db"), std::string::npos);
}

}  // namespace
}  // namespace kendrivel::runtime
