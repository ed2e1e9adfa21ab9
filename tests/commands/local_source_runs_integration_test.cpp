// The index runs of local sources driven through the commands: addition, refresh, cancellation,
// pattern changes, the start-up refresh and removal, on a real catalogue, real folders and real
// inotify watches.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "runtime/dispatcher.h"
#include "sources/local_indexing.h"
#include "support/catalogue.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

namespace kendrivel::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::call_command;
using testing::reply_text;

constexpr auto kRunTimeout = 20s;

class LocalSourceRunsTest : public ::testing::Test {
 protected:
  LocalSourceRunsTest() : root(fs::canonical(folder.path()).string() + "/Photos") {
    for (const char* file : {"report.docx", "notes.tmp", "keep.txt", "sub/a.txt", "sub/b.tmp"}) {
      testing::write_file(fs::path(root) / file, "x");
    }
  }

  Json call(std::string_view command, Json arguments) {
    auto reply = call_command(dispatcher, command, std::move(arguments));
    EXPECT_TRUE(reply) << command << ": " << reply_text(reply);
    return reply ? *reply : Json();
  }

  // Waits for the event of that name about the source (its "sourceId") that passes the test.
  std::optional<Json> wait_for(std::string_view name, int64_t id,
                               std::function<bool(const Json&)> test = {}) {
    return events->wait_for(
        name,
        [&](const Json& p) { return p.value("sourceId", int64_t{-1}) == id && (!test || test(p)); },
        kRunTimeout);
  }

  // The last event of a run that ended without success: the task's own progress event.
  std::optional<Json> wait_for_final_progress(int64_t id, std::optional<std::string> error) {
    return wait_for("indexing-progress", id, [error](const Json& p) {
      return p["isComplete"] == true && p["filesTotal"].is_null() &&
             (error ? p["error"] == *error : p["error"].is_null());
    });
  }

  // Adds the folder and waits until its first index has been counted.
  int64_t add_indexed(const std::string& path) {
    const Json added = call("add_local_source", {{"path", path}});
    const int64_t id = added["source"]["id"];
    EXPECT_TRUE(wait_for("source-counts-changed", id)) << "first index of " << path;
    return id;
  }

  // Creates files in the folder until the watcher reports one (the watch starts after the run).
  bool reports_changes(int64_t id, const std::string& path) {
    for (int i = 0; i < 20; ++i) {
      testing::write_file(fs::path(path) / fmt::format("probe-{}.txt", i), "x");
      if (events->wait_for(
              "file-changes", [&](const Json& p) { return p["folderId"] == id; }, 500ms)) {
        return true;
      }
    }
    return false;
  }

  std::optional<int64_t> file_id(int64_t id, const std::string& path) {
    return catalogue.scalar("SELECT id FROM files WHERE source_id = ?1 AND path = ?2", id, path);
  }

  std::string status_of(int64_t id) {
    const Json listed = call("list_sources", Json::object());
    for (const Json& source : listed) {
      if (source["id"] == id) return source["syncStatus"];
    }
    return "<missing>";
  }

  testing::TestCatalogue catalogue;
  testing::TempDir folder;
  std::string root;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<sources::LocalIndexing> indexing =
      std::make_shared<sources::LocalIndexing>(*events);
  runtime::CommandDispatcher dispatcher{AppState{catalogue.db(), events, {}, indexing}, 4};
};

TEST_F(LocalSourceRunsTest, AddingIndexesThenWatchesWithEventsInOrder) {
  const Json added =
      call("add_local_source", {{"path", root}, {"name", " \t"}, {"ignorePatterns", nullptr}});
  ASSERT_EQ(added["type"], "success") << added.dump();
  const Json& source = added["source"];
  const int64_t id = source["id"];
  EXPECT_EQ(source["name"], "Photos");
  EXPECT_EQ(source["fileCount"], 0);
  EXPECT_EQ(source["ignorePatterns"], Json::array());
  // Announced before the reply, with nothing found yet.
  const std::vector<RecordedEvent> early = events->events();
  ASSERT_FALSE(early.empty());
  EXPECT_EQ(early.front().name, "indexing-progress");
  EXPECT_EQ(early.front().payload["filesDiscovered"], 0);
  EXPECT_EQ(early.front().payload["isComplete"], false);

  ASSERT_TRUE(wait_for("source-counts-changed", id));
  std::vector<std::string> names = events->names();
  const auto complete = std::find(names.begin(), names.end(), "indexing-complete");
  const auto counted = std::find(names.begin(), names.end(), "source-counts-changed");
  EXPECT_LT(complete, counted);
  EXPECT_EQ(*catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", id), 5);
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM files WHERE source_id = ?1", id), 5);
  EXPECT_EQ(status_of(id), "idle");
  EXPECT_TRUE(reports_changes(id, root));

  // The same folder again, spelled with a trailing "/", is no second source.
  EXPECT_EQ(call("add_local_source", {{"path", root + "/"}})["type"], "alreadyExists");
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM sources"), 1);
}

TEST_F(LocalSourceRunsTest, FailedRefreshesSetErrorAndReportTheFailure) {
  const int64_t id = catalogue.add_local_source("Gone", root + "/gone");
  catalogue.exec("UPDATE sources SET file_count = 2 WHERE id = ?1", id);
  for (const char* command : {"refresh_source", "force_full_resync"}) {
    SCOPED_TRACE(command);
    events->clear();
    catalogue.exec("UPDATE sources SET sync_status = 'error' WHERE id = ?1", id);
    const Json reply = call(command, {{"id", id}});
    EXPECT_EQ(reply["syncStatus"], "idle");
    // The run reports the failure itself; the task's event after it carries the stored count.
    auto final = wait_for("indexing-progress", id, [](const Json& p) {
      return p["error"] == "Folder path not found" && p["filesDiscovered"] == 2;
    });
    ASSERT_TRUE(final);
    EXPECT_EQ(status_of(id), "error");
    EXPECT_TRUE(wait_for("source-counts-changed", id));
  }
  for (const char* command : {"refresh_source", "force_full_resync", "cancel_indexing"}) {
    EXPECT_EQ(reply_text(call_command(dispatcher, command, {{"id", 999}})),
              std::string(command) == "cancel_indexing" ? "<ok> true" : "Source not found");
  }
  const int64_t network = catalogue.add_remote_source("network", "NAS", "webdav://nas");
  EXPECT_EQ(reply_text(call_command(dispatcher, "refresh_source", {{"id", network}})),
            "Unknown network protocol: webdav");
}

TEST_F(LocalSourceRunsTest, CancellingAndSupersedingARunningRefresh) {
  const int64_t id = add_indexed(root);
  testing::ScopedEnv test_mode("KENDRIVEL_E2E", "");  // the switch of the test hooks
  testing::ScopedEnv hold("KENDRIVEL_REFRESH_PRESWEEP_DELAY_MS", "1500");

  // cancel_indexing: the run stops at its next check; status and count stay.
  events->clear();
  EXPECT_EQ(call("refresh_source", {{"id", id}})["syncStatus"], "idle");
  ASSERT_TRUE(
      wait_for("indexing-progress", id, [](const Json& p) { return p["filesDiscovered"] == 5; }));
  EXPECT_EQ(call("cancel_indexing", {{"id", id}}), true);
  auto cancelled = wait_for_final_progress(id, std::nullopt);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["filesDiscovered"], 5);
  EXPECT_EQ(status_of(id), "idle");
  EXPECT_EQ(call("cancel_indexing", {{"id", id}}), true);  // nothing running any more

  // A second refresh cancels the first; only the second completes.
  events->clear();
  call("refresh_source", {{"id", id}});
  ASSERT_TRUE(
      wait_for("indexing-progress", id, [](const Json& p) { return p["filesDiscovered"] == 5; }));
  testing::write_file(fs::path(root) / "late.txt", "x");
  call("force_full_resync", {{"id", id}});
  ASSERT_TRUE(wait_for_final_progress(id, std::nullopt));
  auto completed = wait_for("indexing-complete", id);
  ASSERT_TRUE(completed);
  EXPECT_EQ((*completed)["fileCount"], 6);
  EXPECT_EQ(events->payloads_of("indexing-complete").size(), 1u);
}

TEST_F(LocalSourceRunsTest, PatternChangesKeepTagsAndLabelsOnEveryPath) {
  const int64_t id = add_indexed(root);
  catalogue.exec("INSERT INTO tags (name, created_at) VALUES ('work', 0)");
  const int64_t report = *file_id(id, root + "/report.docx");
  const int64_t keep = *file_id(id, root + "/keep.txt");
  for (const std::string& path : {root + "/report.docx", root + "/notes.tmp"}) {
    catalogue.exec("INSERT INTO file_tags (file_id, tag_id, created_at) SELECT ?1, id, 0 FROM tags",
                   *file_id(id, path));
  }
  catalogue.exec(
      "INSERT INTO file_color_labels (file_id, color_label_id, created_at) "
      "SELECT ?1, min(id), 0 FROM color_labels",
      keep);

  // The excluded rows go at once; the refresh that follows keeps every other row as it was.
  events->clear();
  const Json updated = call("update_source_ignore_patterns", {{"id", id}, {"patterns", {"*.tmp"}}});
  EXPECT_EQ(updated["ignorePatterns"], (Json{"*.tmp"}));
  EXPECT_EQ(updated["fileCount"], 3);
  ASSERT_TRUE(wait_for("indexing-complete", id));
  EXPECT_EQ(file_id(id, root + "/notes.tmp"), std::nullopt);
  EXPECT_EQ(*catalogue.scalar("SELECT file_id FROM file_tags"), report);
  EXPECT_EQ(*catalogue.scalar("SELECT file_id FROM file_color_labels"), keep);

  // While a refresh is running: it is cancelled and the cleared list brings the files back.
  {
    testing::ScopedEnv test_mode("KENDRIVEL_E2E", "");  // the switch of the test hooks
    testing::ScopedEnv hold("KENDRIVEL_REFRESH_PRESWEEP_DELAY_MS", "800");
    events->clear();
    call("refresh_source", {{"id", id}});
    ASSERT_TRUE(
        wait_for("indexing-progress", id, [](const Json& p) { return p["filesDiscovered"] == 3; }));
    call("update_source_ignore_patterns", {{"id", id}, {"patterns", Json::array()}});
    ASSERT_TRUE(
        wait_for("indexing-complete", id, [](const Json& p) { return p["fileCount"] == 5; }));
  }
  EXPECT_TRUE(file_id(id, root + "/notes.tmp"));
  EXPECT_EQ(*catalogue.scalar("SELECT file_id FROM file_tags"), report);
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM file_tags"), 1);

  // A re-read that fails (the folder has gone) keeps the surviving rows with their metadata.
  fs::rename(root, root + ".moved");
  events->clear();
  call("update_source_ignore_patterns", {{"id", id}, {"patterns", {"keep.txt"}}});
  ASSERT_TRUE(wait_for("indexing-progress", id, [](const Json& p) {
    return p["error"] == "Folder path not found" && p["filesDiscovered"] == 4;
  }));
  EXPECT_EQ(status_of(id), "error");
  EXPECT_EQ(file_id(id, root + "/keep.txt"), std::nullopt);
  EXPECT_EQ(file_id(id, root + "/report.docx"), report);
  EXPECT_EQ(*catalogue.scalar("SELECT file_id FROM file_tags"), report);
  EXPECT_EQ(reply_text(call_command(dispatcher, "update_source_ignore_patterns",
                                    {{"id", 999}, {"patterns", Json::array()}})),
            "Source not found");
}

TEST_F(LocalSourceRunsTest, StartupSyncRefreshesWatchesAndSkips) {
  const std::string recent = fs::canonical(folder.path()).string() + "/Recent";
  fs::create_directories(recent);
  const int64_t due = catalogue.add_local_source("Due", root);
  const int64_t skipped = catalogue.add_local_source("Recent", recent);
  catalogue.exec(
      "UPDATE sources SET last_synced_at = unixepoch() - 10, last_index_duration_ms = 5000, "
      "sync_status = 'error' WHERE id = ?1",
      skipped);
  const int64_t removing = catalogue.add_local_source("Removing", root + "/sub");
  catalogue.exec("UPDATE sources SET sync_status = 'removing' WHERE id = ?1", removing);

  const Json summary = call("startup_sync", Json::object());
  EXPECT_EQ(summary["sourcesSynced"], 1);
  EXPECT_EQ(summary["sourcesFailed"], 0);
  EXPECT_EQ(summary["sourcesSkipped"], 1);
  // The reply comes after the refresh has ended.
  EXPECT_EQ(*catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", due), 5);
  EXPECT_EQ(status_of(skipped), "error");  // skipped sources keep their status
  EXPECT_TRUE(reports_changes(skipped, recent));
  EXPECT_EQ(
      *catalogue.scalar("SELECT count(*) FROM sources WHERE id = ?1 AND sync_status = 'removing'",
                        removing),
      1);
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM files WHERE source_id = ?1", removing), 0);
}

TEST_F(LocalSourceRunsTest, RemovalWaitsForTheCancelledRunThenDeletes) {
  const int64_t id = add_indexed(root);
  testing::ScopedEnv test_mode("KENDRIVEL_E2E", "");  // the switch of the test hooks
  testing::ScopedEnv hold("KENDRIVEL_REFRESH_PRESWEEP_DELAY_MS", "800");
  events->clear();
  call("refresh_source", {{"id", id}});
  ASSERT_TRUE(
      wait_for("indexing-progress", id, [](const Json& p) { return p["filesDiscovered"] == 5; }));

  EXPECT_EQ(call("remove_source", {{"id", id}}), Json(nullptr));
  const std::vector<std::string> names = events->names();
  const auto final = std::find(names.begin(), names.end(), "source-counts-changed");
  const auto removed = std::find(names.begin(), names.end(), "source-removed");
  ASSERT_NE(removed, names.end());
  EXPECT_LT(final, removed);  // the cancelled run had ended before the source was marked
  ASSERT_TRUE(events->wait_for("source-removal-result", kRunTimeout));
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM sources"), 0);
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM files"), 0);
  EXPECT_EQ(call("list_sources", Json::object()), Json::array());
  EXPECT_EQ(reply_text(call_command(dispatcher, "remove_source", {{"id", id}})),
            "Source not found");
}

// Whether the first index has started, is queued or has ended when the removal comes, no row
// of the source outlives it.
TEST_F(LocalSourceRunsTest, RemovingRightAfterAddingLeavesNoRows) {
  for (int i = 0; i < 5; ++i) {
    events->clear();
    const int64_t id = call("add_local_source", {{"path", root}})["source"]["id"];
    EXPECT_EQ(call("remove_source", {{"id", id}}), Json(nullptr));
    ASSERT_TRUE(
        wait_for("indexing-progress", id, [](const Json& p) { return p["isComplete"] == true; }));
    ASSERT_TRUE(wait_for("source-removal-result", id));
    EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM sources"), 0);
    EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM files"), 0);
  }
}

}  // namespace
}  // namespace kendrivel::commands
