// The source commands through the end-to-end bridge of the real executable, started headless in
// test mode with its own data folders: black box, JSON over HTTP only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "support/bridge_app.h"
#include "support/bridge_events.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/event_sink.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BridgeApp;
using testing::BridgeEventStream;
using testing::ChildProcess;
using testing::TempDir;
using testing::write_file;
using Events = std::vector<RecordedEvent>;

// The events of that name whose payload names the source under `key`, in order of arrival.
std::vector<Json> payloads_for(const Events& events, std::string_view name, int64_t id,
                               std::string_view key = "sourceId") {
  std::vector<Json> found;
  for (const RecordedEvent& event : events) {
    // The object test comes first because value() throws on any other kind of JSON. A payload
    // without the key yields null, which equals no id.
    if (event.name == name && event.payload.is_object() && event.payload.value(key, Json()) == id) {
      found.push_back(event.payload);
    }
  }
  return found;
}

// Whether the watcher has reported exactly this change of the source.
bool change_reported(const Events& events, int64_t id, std::string_view type,
                     const fs::path& path) {
  // Compared as a whole object, so a change with an additional or missing member does not match.
  const Json expected{{"folderId", id}, {"changeType", type}, {"path", path.string()}};
  // The source's id stands both on the batch, where it selects the event, and on the single
  // changes inside it.
  for (const Json& batch : payloads_for(events, "file-changes", id, "folderId")) {
    for (const Json& change : batch["changes"]) {
      if (change == expected) return true;
    }
  }
  return false;
}

// What `find` counts as the folder's indexed files: the regular files below it, hidden names
// and everything below hidden folders left out. Folders are no file rows of the catalogue.
int64_t files_found_by_find(const fs::path& root) {
  // The -path pattern is matched against the whole path, and its * also spans slashes. A hidden
  // folder above the root would therefore exclude everything and give 0.
  ChildProcess find(
      {"find", root.string(), "-mindepth", "1", "-not", "-path", "*/.*", "-type", "f"});
  EXPECT_EQ(find.wait(60s), 0) << find.stderr_text();
  const std::string listing = find.stdout_text();
  // find prints one line per file, so the line breaks are the count.
  return std::count(listing.begin(), listing.end(), '\n');
}

// Gives a test its own application process, with the application's data in `dir` and the folders
// to be indexed in `folders`, so that neither tree appears in the other.
class SourcesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { app.emplace(KENDRIVEL_EXECUTABLE, dir.path()); }

  void TearDown() override {
    if (app) {
      EXPECT_EQ(app->stop(), 0);
    }
  }

  Json invoke(const std::string& command, const Json& arguments) {
    return app->invoke(command, arguments);
  }
  Json result_of(const std::string& command, const Json& arguments) {
    return app->result_of(command, arguments);
  }

  // Adds the folder and answers the new source, checked against what a new source must be.
  Json add_source(const fs::path& root) {
    Json added = result_of("add_local_source", {{"path", root.string()}});
    EXPECT_EQ(added["type"], "success") << added.dump();
    Json source = added["source"];
    EXPECT_TRUE(source["id"].is_number_integer()) << source.dump();
    EXPECT_EQ(source["type"], "local");
    EXPECT_EQ(source["name"], root.filename().string());
    EXPECT_EQ(source["path"], root.string());
    // The reply describes the source before its first run has counted anything; the result of that
    // run arrives later as events.
    EXPECT_EQ(source["fileCount"], 0);
    EXPECT_EQ(source["syncStatus"], "idle");
    EXPECT_EQ(source["ignorePatterns"], Json::array());
    return source;
  }

  TempDir dir;
  TempDir folders;
  std::optional<BridgeApp> app;
};

TEST_F(SourcesEndToEnd, CheckListAndRenameThroughTheBridge) {
  const std::string root = fs::canonical(folders.path()).string();
  fs::create_directories(root + "/photos/2024");
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // commands look at it.
  std::ofstream(root + "/file.txt") << "x";

  EXPECT_EQ(result_of("check_source_path", {{"path", root + "/photos"}}),
            (Json{{"type", "valid"}}));
  EXPECT_EQ(result_of("check_source_path", {{"path", root + "/file.txt"}})["type"],
            "notADirectory");
  EXPECT_EQ(result_of("check_source_path", {{"path", "/"}})["type"], "systemRootBlocked");
  EXPECT_EQ(result_of("check_source_path", {{"path", root + "/missing"}}),
            (Json{{"type", "error"}, {"message", "Path does not exist: " + root + "/missing"}}));
  // Checking paths has added no source, which also makes id 1 unknown to the rename below.
  EXPECT_EQ(result_of("list_sources", Json::object()), Json::array());
  EXPECT_EQ(invoke("rename_source", {{"id", 1}, {"name", "x"}}),
            (Json{{"ok", false}, {"error", "Source not found"}}));
  EXPECT_EQ(result_of("is_system_drive_root", {{"path", "/"}}), true);
}

TEST_F(SourcesEndToEnd, AddedFolderIsIndexedCountedAndThenWatched) {
  // Connected before the source is added, because the test also checks the first event that names
  // it.
  BridgeEventStream events(app->port(), app->token());
  ASSERT_TRUE(events.wait_connected(10s));
  // Paths are compared as text further down; resolving links first avoids two spellings of the
  // same file.
  const fs::path root = fs::canonical(folders.path()) / "library";
  // 100 folders with 100 files each give 10,000 files to index; the folders themselves are not
  // counted.
  for (int d = 0; d < 100; ++d) {
    const fs::path sub = root / fmt::format("d{:02}", d);
    fs::create_directories(sub);
    for (int f = 0; f < 100; ++f) std::ofstream(sub / fmt::format("f{:02}.txt", f)) << d << f;
  }
  // A hidden file and a file in a hidden folder: both are on disk, and neither may enter the
  // count.
  write_file(root / ".hidden", "x");
  write_file(root / ".cache/blob", "x");

  const Json source = add_source(root);
  ASSERT_FALSE(HasFailure());
  const int64_t id = source["id"];

  // The run's last word, then the count it left.
  ASSERT_TRUE(events.wait_until(
      [&](const Events& seen) {
        // Finds the completion first, then looks for the count only from there on, so a count
        // event sent earlier does not end the wait.
        auto complete = std::find_if(seen.begin(), seen.end(), [&](const RecordedEvent& e) {
          return !payloads_for({e}, "indexing-complete", id).empty();
        });
        return complete != seen.end() &&
               !payloads_for(Events(complete, seen.end()), "source-counts-changed", id).empty();
      },
      60s))
      << events.dump();
  // One copy serves the checks below, since further events may still arrive.
  const Events seen = events.sink().events();
  // Passing the event's own name makes the name test always hold, so this finds the first event of
  // any kind that names the source.
  const auto first = std::find_if(seen.begin(), seen.end(), [&](const RecordedEvent& e) {
    return !payloads_for({e}, e.name, id).empty();
  });
  ASSERT_NE(first, seen.end());
  EXPECT_EQ(first->name, "indexing-progress");
  EXPECT_EQ(first->payload["filesDiscovered"], 0);
  EXPECT_EQ(first->payload["isComplete"], false);

  const int64_t on_disk = files_found_by_find(root);
  // Pins the independent count as well, so an incompletely built tree cannot agree with an equally
  // low index count.
  EXPECT_EQ(on_disk, 10'000);
  const Json complete = payloads_for(seen, "indexing-complete", id).front();
  // The duration differs from run to run. It is checked for type and range, then copied into the
  // expected object so that the other members can be compared exactly.
  EXPECT_TRUE(complete["durationMs"].is_number_integer() && complete["durationMs"] >= 0);
  EXPECT_EQ(
      complete,
      (Json{{"sourceId", id}, {"fileCount", on_disk}, {"durationMs", complete["durationMs"]}}));
  EXPECT_EQ(payloads_for(seen, "source-counts-changed", id).back(),
            (Json{{"sourceId", id}, {"fileCount", on_disk}}));
  const Json listed = result_of("list_sources", Json::object());
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["fileCount"], on_disk);
  EXPECT_EQ(listed[0]["syncStatus"], "idle");

  // The watch starts right after the run's last event, and nothing tells a client when it is in
  // place: the change of an existing file is repeated until the watcher reports it.
  const fs::path changed = root / "d00/f00.txt";
  bool watching = false;
  // At most ten attempts of one second each. Appending keeps the file in place, so the change
  // stays a modification.
  for (int attempt = 0; attempt < 10 && !watching; ++attempt) {
    std::ofstream(changed, std::ios::app) << "more";
    watching = events.wait_until(
        [&](const Events& e) { return change_reported(e, id, "modified", changed); }, 1s);
  }
  // The changes below are made only once and would go unreported without a watch in place, hence a
  // fatal check.
  ASSERT_TRUE(watching) << events.dump();

  const fs::path created = root / "d01/new.txt";
  const fs::path deleted = root / "d02/f00.txt";
  const fs::path folder = root / "d03/sub";
  write_file(created, "new");
  fs::remove(deleted);
  fs::create_directory(folder);
  // The new file is expected as "modified", the new folder as "dir_created". The three changes may
  // come in any order and in separate batches.
  EXPECT_TRUE(events.wait_until(
      [&](const Events& e) {
        return change_reported(e, id, "modified", created) &&
               change_reported(e, id, "deleted", deleted) &&
               change_reported(e, id, "dir_created", folder);
      },
      10s))
      << events.dump();
}

TEST_F(SourcesEndToEnd, RefreshCancelIgnorePatternsAndRemoval) {
  BridgeEventStream events(app->port(), app->token());
  ASSERT_TRUE(events.wait_connected(10s));
  const fs::path root = fs::canonical(folders.path()) / "small";
  for (int d = 0; d < 3; ++d) {
    for (int f = 0; f < 10; ++f) {
      // Each folder gets eight .txt and two .tmp files: 30 files in total, 24 of them .txt.
      write_file(root / fmt::format("d{}/f{}.{}", d, f, f < 8 ? "txt" : "tmp"), "x");
    }
  }
  const Json source = add_source(root);
  // add_source checks with EXPECT, which does not end the test; this does, before the id is used.
  ASSERT_FALSE(HasFailure());
  const int64_t id = source["id"];
  // The n-th finished run of the source, waiting for it.
  auto completed_run = [&](size_t n) -> Json {
    // Counts the completions since the stream began and picks the n-th, so later runs do not
    // change the answer. After a timeout it returns null instead of indexing past the end, and the
    // caller's comparison fails.
    bool done = events.wait_until(
        [&](const Events& e) { return payloads_for(e, "indexing-complete", id).size() >= n; }, 60s);
    EXPECT_TRUE(done) << "run " << n << "\n" << events.dump();
    return done ? payloads_for(events.sink().events(), "indexing-complete", id)[n - 1] : Json();
  };
  EXPECT_EQ(completed_run(1)["fileCount"], 30);

  const Json refreshed = result_of("refresh_source", {{"id", id}});
  EXPECT_EQ(refreshed["id"], id);
  EXPECT_EQ(refreshed["syncStatus"], "idle");
  // Waiting here also keeps the numbering right: the next completion belongs to the changed
  // patterns.
  EXPECT_EQ(completed_run(2)["fileCount"], 30);
  // Run 2 has already reported its completion, and cancelling still answers true.
  EXPECT_EQ(result_of("cancel_indexing", {{"id", id}}), true);

  const Json updated = result_of("update_source_ignore_patterns",
                                 {{"id", id}, {"patterns", Json::array({"*.tmp"})}});
  EXPECT_EQ(updated["ignorePatterns"], Json::array({"*.tmp"}));
  // No refresh was requested, so changing the patterns starts a run by itself. The six .tmp files
  // drop out: 30 - 6 = 24.
  EXPECT_EQ(completed_run(3)["fileCount"], 24);
  const Json listed = result_of("list_sources", Json::object());
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["fileCount"], 24);

  // Announced by the command, once more when the rows are gone, then the outcome.
  EXPECT_EQ(result_of("remove_source", {{"id", id}}), nullptr);
  // The outcome is the last of the expected events, so once it is here the sequence can be
  // collected.
  ASSERT_TRUE(events.wait_until(
      [&](const Events& e) { return !payloads_for(e, "source-removal-result", id).empty(); }, 60s))
      << events.dump();
  std::vector<std::string> removal;
  for (const RecordedEvent& event : events.sink().events()) {
    // The two kinds name the source differently: "source-removed" carries only `id`, the outcome
    // carries `sourceId`.
    if ((event.name == "source-removed" && event.payload == Json{{"id", id}}) ||
        !payloads_for({event}, "source-removal-result", id).empty()) {
      removal.push_back(event.name);
    }
  }
  // Comparing the whole list checks the order and also that neither event came more often than
  // expected.
  EXPECT_EQ(removal, (std::vector<std::string>{"source-removed", "source-removed",
                                               "source-removal-result"}));
  // Counts the files still in the index, 24, not the 30 on disk.
  EXPECT_EQ(payloads_for(events.sink().events(), "source-removal-result", id)[0]["filesDeleted"],
            24);
  EXPECT_EQ(result_of("list_sources", Json::object()), Json::array());
}

}  // namespace
}  // namespace kendrivel
