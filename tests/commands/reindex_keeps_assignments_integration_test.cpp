// A full re-index of a large local source through the commands, with tags and colour labels on
// a tenth of its files: every assignment of a file that is still there is back afterwards,
// whether the run completed, was cancelled or failed midway.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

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

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

class ReindexKeepsAssignmentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(folder.path()).string() + "/library";
    for (int d = 0; d < kFolders; ++d) {
      const fs::path sub = fs::path(root) / fmt::format("d{:02}", d);
      fs::create_directories(sub);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        testing::write_file(sub / fmt::format("f{:02}.txt", f), "x");
      }
    }
    source = call("add_local_source", {{"path", root}})["source"]["id"];
    ASSERT_TRUE(run_ended());
    ASSERT_EQ(*catalogue.scalar("SELECT COUNT(*) FROM files WHERE source_id = ?1", source),
              kFolders * kFilesPerFolder);

    // Every tenth file gets two tags and, going round the five defaults, a label.
    const int64_t work = call("create_tag", {{"name", "work"}})["id"];
    const int64_t home = call("create_tag", {{"name", "home"}})["id"];
    const Json labels = call("get_color_labels", Json::object());
    auto picked = catalogue.db().with_writer([&](persistence::Connection& conn) {
      return conn.query_rows("SELECT id FROM files WHERE source_id = ?1 ORDER BY path",
                             persistence::int64_column, source);
    });
    ASSERT_TRUE(picked);
    std::vector<int64_t> tagged;
    std::vector<std::vector<int64_t>> by_label(labels.size());
    for (size_t i = 0; i < picked->size(); i += 10) {
      tagged.push_back((*picked)[i]);
      by_label[tagged.size() % labels.size()].push_back((*picked)[i]);
    }
    ASSERT_EQ(tagged.size(), 1000u);
    call("apply_tags", {{"fileIds", tagged}, {"tagIds", {work, home}}});
    for (size_t l = 0; l < labels.size(); ++l) {
      call("set_file_color_label", {{"fileIds", by_label[l]}, {"labelId", labels[l]["id"]}});
    }
    before = assignments();
    ASSERT_EQ(before.size(), 3000u);
  }

  Json call(std::string_view command, Json arguments) {
    auto reply = call_command(dispatcher, command, std::move(arguments));
    EXPECT_TRUE(reply) << command << ": " << reply_text(reply);
    return reply ? *reply : Json();
  }

  // The task's count comes after the run and after the assignments were put back.
  bool run_ended() {
    bool ended =
        events
            ->wait_for(
                "source-counts-changed",
                [&](const Json& p) { return p.value("sourceId", int64_t{-1}) == source; }, 60s)
            .has_value();
    events->clear();
    return ended;
  }

  // "tag|label path id" of every assignment of the source.
  std::set<std::string> assignments() {
    auto rows = catalogue.db().with_writer([&](persistence::Connection& conn) {
      return conn.query_rows(
          "SELECT 'tag ' || f.path || ' ' || ft.tag_id FROM file_tags ft JOIN files f ON f.id = "
          "ft.file_id WHERE f.source_id = ?1 UNION ALL SELECT 'label ' || f.path || ' ' || "
          "fcl.color_label_id FROM file_color_labels fcl JOIN files f ON f.id = fcl.file_id "
          "WHERE f.source_id = ?1",
          persistence::text_column, source);
    });
    EXPECT_TRUE(rows);
    return rows ? std::set<std::string>(rows->begin(), rows->end()) : std::set<std::string>{};
  }

  testing::TestCatalogue catalogue;
  testing::TempDir folder;
  std::string root;
  int64_t source = 0;
  std::set<std::string> before;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<sources::LocalIndexing> indexing =
      std::make_shared<sources::LocalIndexing>(*events);
  runtime::CommandDispatcher dispatcher{AppState{catalogue.db(), events, {}, indexing}, 4};
};

TEST_F(ReindexKeepsAssignmentsTest, CompletedRunKeepsEveryAssignmentOfFilesStillThere) {
  // A tagged file goes from disk: it alone loses its assignments.
  fs::remove(fs::path(root) / "d00/f00.txt");
  testing::ScopedEnv test_mode("KENDRIVEL_E2E", "");  // the switch of the test hooks
  testing::ScopedEnv hold("KENDRIVEL_REFRESH_PRESWEEP_DELAY_MS", "1000");
  call("force_full_resync", {{"id", source}});
  ASSERT_TRUE(events->wait_for(
      "indexing-progress",
      [](const Json& p) { return p["filesDiscovered"] == kFolders * kFilesPerFolder - 1; }, 60s));
  // While the run waits, a tagged file is replaced on disk and its row written anew under the
  // same path, as the watcher's change application does: its assignments come back too.
  const std::string replaced = root + "/d10/f00.txt";
  catalogue.exec("DELETE FROM files WHERE source_id = ?1 AND path = ?2", source, replaced);
  catalogue.add_file(source, replaced);
  ASSERT_TRUE(run_ended());
  std::set<std::string> expected;
  for (const std::string& row : before) {
    if (row.find("/d00/f00.txt ") == std::string::npos) expected.insert(row);
  }
  EXPECT_EQ(expected.size(), 2997u);
  EXPECT_EQ(assignments(), expected);
  EXPECT_TRUE(events->payloads_of("color-labels-changed").empty());
}

TEST_F(ReindexKeepsAssignmentsTest, CancelledRunKeepsEveryAssignment) {
  testing::ScopedEnv test_mode("KENDRIVEL_E2E", "");  // the switch of the test hooks
  testing::ScopedEnv hold("KENDRIVEL_REFRESH_PRESWEEP_DELAY_MS", "1500");
  call("force_full_resync", {{"id", source}});
  ASSERT_TRUE(events->wait_for(
      "indexing-progress",
      [](const Json& p) { return p["filesDiscovered"] == kFolders * kFilesPerFolder; }, 60s));
  EXPECT_EQ(call("cancel_indexing", {{"id", source}}), true);
  ASSERT_TRUE(run_ended());
  EXPECT_TRUE(events->payloads_of("indexing-complete").empty());
  EXPECT_EQ(assignments(), before);
}

TEST_F(ReindexKeepsAssignmentsTest, RunThatFailsMidwayKeepsEveryAssignment) {
  // The writer refuses to rewrite one row in the middle of the walk: a file that changed on
  // disk (a refresh leaves unchanged rows alone).
  catalogue.exec(
      "CREATE TEMP TRIGGER fail_midway BEFORE UPDATE ON files WHEN NEW.path LIKE '%/d50/f50.txt' "
      "BEGIN SELECT RAISE(ABORT, 'disk refused the write'); END");
  testing::write_file(fs::path(root) / "d50/f50.txt", "changed and longer");
  call("force_full_resync", {{"id", source}});
  // The status is written before the run's final progress with the error.
  ASSERT_TRUE(events->wait_for(
      "indexing-progress",
      [](const Json& p) { return p.contains("error") && !p["error"].is_null(); }, 60s));
  const Json listed = call("list_sources", Json::object());
  EXPECT_EQ(listed[0]["syncStatus"], "error");
  EXPECT_EQ(assignments(), before);
}

}  // namespace
}  // namespace kendrivel::commands
