// The local file commands through the end-to-end bridge of the real executable, on a source
// indexed by the real walker: the trash as trash-cli lists it, the catalogue as the interface
// lists it (against `find`), and each command's progress and count events in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "support/bridge_app.h"
#include "support/bridge_events.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::write_file;
using Events = std::vector<RecordedEvent>;

// Runs deletions, renames and moves in a live application and holds three views against each
// other: the files on disk, the rows the interface lists and the count last sent as an event.
// `SetUp` connects the event stream before it adds the source, so the count event of the first
// index cannot slip by. Commands whose events matter go through `run`, which needs that stream;
// the others are called directly. The steps of the test build on one another, with ids looked up
// by path in `listed`.
class FileCommandsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::canonical(home.path());
    // Links in the temporary path are resolved, since paths are compared as strings; `Work` is
    // appended afterwards because `canonical` fails on a missing folder.
    root = fs::canonical(folders.path()) / "Work";
    // Two name traps: `a.txt` also exists in `inbox`, which makes the later move conflict, and
    // `re_x` read as an SQL LIKE pattern matches `re%x` too.
    for (const char* file : {"a.txt", "b.txt", "docs/only.txt", "inbox/a.txt", "re_x/one.txt",
                             "re%x/two.txt"}) {
      write_file(root / file, file);
    }
    app.emplace(KENDRIVEL_EXECUTABLE, base);
    events.emplace(app->port(), app->token());
    ASSERT_TRUE(events->wait_connected(10s));
    const Json added = app->result_of("add_local_source", {{"path", root.string()}});
    ASSERT_EQ(added["type"], "success") << added.dump();
    source = added["source"]["id"];
    // Ids are read as soon as the test begins, so the rows of the first index have to be there.
    ASSERT_TRUE(events->wait_until([&](const Events& all) { return counts_seen(all) > 0; }, 30s));
  }

  void TearDown() override {
    events.reset();
    if (app) {
      EXPECT_EQ(app->stop(), 0);
    }
  }

  static size_t counts_seen(const Events& all) {
    size_t seen = 0;
    for (const auto& e : all) seen += e.name == "source-counts-changed";
    return seen;
  }

  std::string at(std::string_view relative) const { return (root / relative).string(); }

  // path -> id of every file the interface lists for the source.
  std::map<std::string, int64_t> listed() {
    std::map<std::string, int64_t> files;
    const Json rows =
        app->result_of("get_files", {{"sourceId", source}, {"limit", 1000}, {"offset", 0}});
    for (const Json& row : rows) files[row["path"]] = row["id"];
    return files;
  }

  // The listing and the last announced count against `find`.
  void expect_catalogue_matches_disk() {
    testing::ChildProcess find({"find", root.string(), "-type", "f"});
    ASSERT_EQ(find.wait(30s), 0);
    std::set<std::string> on_disk;
    std::istringstream lines(find.stdout_text());
    for (std::string line; std::getline(lines, line);) on_disk.insert(line);
    std::set<std::string> rows;
    for (const auto& [path, id] : listed()) rows.insert(path);
    EXPECT_EQ(rows, on_disk);
    // The sink keeps earlier events too, so the loop overwrites `last` until the newest count is
    // left.
    Json last;
    for (const auto& e : events->sink().events()) {
      if (e.name == "source-counts-changed") last = e.payload;
    }
    EXPECT_EQ(last["fileCount"], on_disk.size()) << events->dump();
  }

  // Calls the command, then waits for the count event it sends after its lock is released;
  // answers the reply and the statuses of its progress events up to that count event.
  std::pair<Json, std::vector<std::string>> run(const std::string& command, const Json& args) {
    // Both marks are taken before the call, because events can arrive ahead of the reply.
    const size_t before = events->sink().events().size();
    const size_t counts_before = counts_seen(events->sink().events());
    const Json reply = app->result_of(command, args);
    EXPECT_TRUE(events->wait_until(
        [&](const Events& all) { return counts_seen(all) > counts_before; }, 30s))
        << command << "\n" << events->dump();
    std::vector<std::string> trail;
    const Events all = events->sink().events();
    for (size_t i = before; i < all.size(); ++i) {
      if (all[i].name == "file-operation-progress") {
        trail.push_back(all[i].payload["status"].get<std::string>());
      } else if (all[i].name == "source-counts-changed") {
        // The trail ends at the first count event, so one that follows late cannot change the
        // result.
        trail.push_back("counts");
        break;
      }
    }
    return {reply, trail};
  }

  testing::TempDir home;
  testing::TempDir folders;
  fs::path base;
  fs::path root;
  std::optional<testing::BridgeApp> app;
  std::optional<testing::BridgeEventStream> events;
  int64_t source = 0;
};

TEST_F(FileCommandsEndToEnd, DeleteRenameAndMoveKeepTheCatalogueInStep) {
  auto ids = listed();
  const auto [deleted, delete_trail] =
      run("delete_files", {{"fileIds", {ids[at("docs/only.txt")]}}});
  EXPECT_EQ(deleted, (Json{{"type", "success"}, {"filesProcessed", 1}, {"newFileIds", Json::array()}}));
  // One file gives two `in_progress` events and the move of two files further down gives three:
  // one more than the files handled.
  EXPECT_EQ(delete_trail,
            (std::vector<std::string>{"in_progress", "in_progress", "completed", "counts"}));
  testing::ChildProcess trash({"trash-list"}, {{"XDG_DATA_HOME", (base / "data").string()}});
  ASSERT_EQ(trash.wait(30s), 0) << trash.stderr_text();
  EXPECT_NE(trash.stdout_text().find(at("docs/only.txt")), std::string::npos)
      << trash.stdout_text();
  expect_catalogue_matches_disk();

  // No count event is awaited here: the listing read right after the reply must hold the new path
  // already.
  EXPECT_EQ(app->result_of("rename_folder", {{"folderPath", at("re_x")},
                                             {"newName", "renamed"},
                                             {"sourceId", source}}),
            (Json{{"type", "success"}, {"newPath", at("renamed")}}));
  ids = listed();
  EXPECT_TRUE(ids.contains(at("renamed/one.txt")));
  // A rename that took `_` for any character would have changed this folder's row too.
  EXPECT_TRUE(ids.contains(at("re%x/two.txt")));

  const Json move = {{"fileIds", {ids[at("a.txt")], ids[at("b.txt")]}},
                     {"destinationPath", at("inbox")},
                     {"conflictResolutions", Json::object()}};
  // The clash over `a.txt` holds back `b.txt` as well: the second call still processes both.
  const auto [asked, asked_trail] = run("move_files", move);
  ASSERT_EQ(asked["type"], "conflicts") << asked.dump();
  EXPECT_EQ(asked_trail, (std::vector<std::string>{"in_progress", "cancelled", "counts"}));
  Json answered = move;
  answered["conflictResolutions"] = {{asked["conflicts"][0]["sourcePath"], "replace"}};
  const auto [moved, moved_trail] = run("move_files", answered);
  EXPECT_EQ(moved["filesProcessed"], 2) << moved.dump();
  EXPECT_EQ(moved_trail, (std::vector<std::string>{"in_progress", "in_progress", "in_progress",
                                                   "completed", "counts"}));
  // The moved row keeps its id under the new path, and the row of the replaced file is gone, which
  // leaves four files of the five after the deletion.
  EXPECT_EQ(listed()[at("inbox/a.txt")], ids[at("a.txt")]);
  expect_catalogue_matches_disk();

  EXPECT_EQ(app->result_of("delete_folder", {{"folderPath", root.string()}})["type"],
            "source_root");
}

}  // namespace
}  // namespace kendrivel
