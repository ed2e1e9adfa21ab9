// The tag commands through the end-to-end bridge of the real executable, on files it indexed
// itself; the catalogue file is read afterwards to check the rows the commands left.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "persistence/sqlite.h"
#include "support/bridge_app.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Calls `probe` until it answers true, for up to 30 s.
bool eventually(const std::function<bool()>& probe) {
  // The deadline is fixed once, before the first probe, and is checked only between probes. A
  // probe that is already running may therefore end after the 30 s. On timeout the answer is
  // false, which callers have to assert.
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    if (probe()) return true;
  }
  return false;
}

// Each test gets its own process on a fresh data folder, with three files already indexed and
// their ids looked up.
class TagsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    app.emplace(KENDRIVEL_EXECUTABLE, home.path());
    // The temporary folder exists, so it can be made canonical; "library" is appended afterwards
    // because canonical fails on a path that does not exist yet.
    root = fs::canonical(folders.path()) / "library";
    fs::create_directories(root);
    // Each stream is a temporary that closes at the end of its statement, so the contents are on
    // disk before the source is added.
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(root / name) << name;
    const Json added = result_of("add_local_source", {{"path", root.string()}});
    ASSERT_EQ(added["type"], "success") << added.dump();
    source = added["source"]["id"];
    // Indexing goes on after the command has answered, so the count and the idle state are both
    // awaited. The size is checked first because indexing an empty constant array is undefined.
    ASSERT_TRUE(eventually([&] {
      const Json sources = result_of("list_sources");
      return sources.size() == 1 && sources[0]["fileCount"] == 3 &&
             sources[0]["syncStatus"] == "idle";
    }));
    const Json found = result_of(
        "get_file_ids_by_paths_cmd",
        {{"paths",
          {(root / "a.txt").string(), (root / "b.txt").string(), (root / "c.txt").string()}}});
    // Keyed by file name, the ids do not depend on the order of the answer, and a file left out
    // shows as a map smaller than three.
    for (const Json& file : found)
      ids[fs::path(file["path"].get<std::string>()).filename()] = file["id"];
    ASSERT_EQ(ids.size(), 3u) << found.dump();
  }

  // GoogleTest also calls this when an assertion in SetUp failed, hence the check that the process
  // was started.
  void TearDown() override {
    if (app) {
      EXPECT_EQ(app->stop(), 0);
    }
  }

  Json result_of(const std::string& command, const Json& arguments = Json::object()) {
    return app->result_of(command, arguments);
  }
  std::string error_of(const std::string& command, const Json& arguments) {
    const Json reply = app->invoke(command, arguments);
    EXPECT_EQ(reply["ok"], false) << command << ": " << reply.dump();
    // A reply without an error text gives an empty string, so the caller's comparison fails
    // instead of an exception ending the test.
    return reply.value("error", std::string());
  }

  // (file id, tag id, attachment time) of every row of file_tags, read from the catalogue file.
  std::set<std::tuple<int64_t, int64_t, int64_t>> stored_assignments() {
    auto conn = persistence::Connection::open(home.path() / "data/com.kendrivel/kendrivel.db",
                                              SQLITE_OPEN_READONLY);
    // Failing to open or to read is recorded as a failure here, so the empty set returned then
    // cannot pass for an empty table.
    EXPECT_TRUE(conn);
    if (!conn) return {};
    auto rows = conn->query_rows("SELECT file_id, tag_id, created_at FROM file_tags",
                                 [](const persistence::Row& row) {
                                   return std::tuple(row.int64(0), row.int64(1), row.int64(2));
                                 });
    EXPECT_TRUE(rows);
    return rows ? std::set(rows->begin(), rows->end())
                : std::set<std::tuple<int64_t, int64_t, int64_t>>{};
  }

  testing::TempDir home;
  // Declared after home, so it is destroyed before the data folder is removed.
  std::optional<testing::BridgeApp> app;
  testing::TempDir folders;
  fs::path root;
  int64_t source = 0;
  std::map<std::string, int64_t> ids;
};

TEST_F(TagsEndToEnd, TagIndexedFilesRenameMergeAndLoseThemWithTheirFiles) {
  const int64_t a = ids["a.txt"], b = ids["b.txt"], c = ids["c.txt"];
  EXPECT_EQ(error_of("create_tag", {{"name", " \t"}}), "Tag name must not be empty");
  EXPECT_EQ(error_of("create_tag", {{"name", "x,y"}}), "Tag name must not contain commas");
  std::string long_name;
  // The letter takes two bytes in UTF-8: 101 characters are 202 bytes.
  for (int i = 0; i < 101; ++i) long_name += "\u00e9";
  EXPECT_EQ(error_of("create_tag", {{"name", long_name}}),
            "Tag name exceeds maximum length of 100 characters");
  // Dropping two bytes removes one whole letter. The remaining 100 characters in 200 bytes are
  // accepted, which shows that the limit counts characters, not bytes.
  long_name.resize(long_name.size() - 2);
  const Json longest = result_of("create_tag", {{"name", long_name}});
  EXPECT_EQ(longest["name"], long_name);
  EXPECT_EQ(result_of("delete_tag", {{"tagId", longest["id"]}}), Json(nullptr));

  const Json work = result_of("create_tag", {{"name", " Work "}});
  EXPECT_EQ(work["name"], "Work");
  // A name that differs only in case answers the existing tag, with its id and first spelling.
  EXPECT_EQ(result_of("create_tag", {{"name", "work"}}), work);
  const int64_t work_id = work["id"];
  const int64_t play_id = result_of("create_tag", {{"name", "Play"}})["id"];

  EXPECT_EQ(result_of("apply_tags", {{"fileIds", {a, b}}, {"tagIds", {work_id}}}), Json(nullptr));
  result_of("apply_tags", {{"fileIds", {a, c}}, {"tagIds", {play_id}}});
  EXPECT_EQ(error_of("apply_tags", {{"fileIds", {c, 987654}}, {"tagIds", {work_id}}}),
            "File not found: id 987654");
  // The two calls may fall into different seconds.
  std::map<std::pair<int64_t, int64_t>, int64_t> attached_at;
  for (auto [file_id, tag_id, at] : stored_assignments()) attached_at[{file_id, tag_id}] = at;
  // Work on a and b, Play on a and c. A fifth row would mean that the refused call had still
  // tagged c before failing on the unknown id.
  ASSERT_EQ(attached_at.size(), 4u);
  const int64_t work_at = attached_at[{a, work_id}];
  const int64_t play_at = attached_at[{c, play_id}];
  ASSERT_LE(work_at, play_at);

  // Play goes into Work: a keeps one Work, c gets Work with Play's attachment.
  EXPECT_EQ(result_of("rename_tag", {{"tagId", play_id}, {"newName", "WORK"}}),
            (Json{{"tag", work}, {"merged", true}}));
  EXPECT_EQ(result_of("get_tags"), Json::array({work}));
  EXPECT_EQ(stored_assignments(),
            (std::set<std::tuple<int64_t, int64_t, int64_t>>{
                {a, work_id, work_at}, {b, work_id, work_at}, {c, work_id, play_at}}));
  // The members of the map come in no particular order.
  const nlohmann::json map = result_of("get_file_tags", {{"fileIds", {a, b, c, a}}});
  // File a was asked for twice but has one member, and its list holds Work once although it
  // carried both tags before the merge.
  EXPECT_EQ(map, (nlohmann::json{{std::to_string(a), {work}},
                                 {std::to_string(b), {work}},
                                 {std::to_string(c), {work}}}));

  result_of("remove_tags", {{"fileIds", {c}}, {"tagIds", {work_id, play_id}}});
  // Work was on a, b and c; taking it off c leaves two.
  EXPECT_EQ(result_of("get_tags_with_counts")[0]["fileCount"], 2);
  EXPECT_EQ(error_of("rename_tag", {{"tagId", play_id}, {"newName", "Play"}}), "Tag not found");

  // The file goes from disk; the refresh removes its row and the cascade its tag.
  fs::remove(root / "b.txt");
  result_of("refresh_source", {{"id", source}});
  ASSERT_TRUE(eventually([&] {
    return result_of("get_file_tags", {{"fileIds", {b}}}) == Json::object();
  }));
  EXPECT_EQ(result_of("get_tags_with_counts")[0]["fileCount"], 1);
  EXPECT_EQ(stored_assignments(),
            (std::set<std::tuple<int64_t, int64_t, int64_t>>{{a, work_id, work_at}}));

  EXPECT_EQ(result_of("get_tag_filter_mode"), "or");
  EXPECT_EQ(result_of("set_tag_filter_mode", {{"mode", "and"}}), Json(nullptr));
  EXPECT_EQ(result_of("get_tag_filter_mode"), "and");
  EXPECT_EQ(result_of("delete_tag", {{"tagId", work_id}}), Json(nullptr));
  EXPECT_EQ(error_of("delete_tag", {{"tagId", work_id}}), "Tag not found");
  // File a is still indexed, so its last row went with the tag.
  EXPECT_TRUE(stored_assignments().empty());
}

}  // namespace
}  // namespace kendrivel
