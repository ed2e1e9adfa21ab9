// What the real inotify watcher reports about a real folder, applied through
// batch_sync_file_changes as the window does: each "file-changes" batch is sent back without
// its `folderId`, and the catalogue follows the disk.
#include <gtest/gtest.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "indexer/archive_members.h"
#include "runtime/dispatcher.h"
#include "sources/local_indexing.h"
#include "support/archive_fixtures.h"
#include "support/catalogue.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

namespace kendrivel::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::call_command;
using testing::reply_text;

class WatchedChangesTest : public ::testing::Test {
 protected:
  WatchedChangesTest() : base(fs::canonical(folder.path()).string()), root(base + "/Tree") {
    for (const char* file :
         {"keep.txt", "docs/a.txt", "docs/deep/b.txt", "zips/m1.txt", "zips/m2.txt"}) {
      testing::write_file(fs::path(root) / file, "x");
    }
    testing::run_in(fs::path(root) / "zips", "zip -q ../pack.zip m1.txt m2.txt");
    fs::remove_all(fs::path(root) / "zips");
    for (const char* file : {"incoming/c.txt", "incoming/sub/d.txt"}) {
      testing::write_file(fs::path(base) / "elsewhere" / file, "x");
    }
  }

  std::string at(std::string_view relative) const { return fmt::format("{}/{}", root, relative); }

  Json call(std::string_view command, Json arguments) {
    auto reply = call_command(dispatcher, command, std::move(arguments));
    EXPECT_TRUE(reply) << command << ": " << reply_text(reply);
    return reply ? *reply : Json();
  }

  // A value about the source (?1) and, where the statement asks, a path of it (?2).
  int64_t value(std::string_view sql) const { return catalogue.scalar(sql, id).value_or(-1); }
  int64_t value(std::string_view sql, std::string_view relative) const {
    return catalogue.scalar(sql, id, at(relative)).value_or(-1);
  }
  int64_t rows_at(std::string_view relative) const {
    return value("SELECT COUNT(*) FROM files WHERE source_id = ?1 AND path = ?2", relative);
  }
  int64_t folder_rows_at(std::string_view relative) const {
    return value("SELECT COUNT(*) FROM folders WHERE source_id = ?1 AND path = ?2", relative);
  }
  int64_t rows() const { return value("SELECT COUNT(*) FROM files WHERE source_id = ?1"); }
  int64_t file_count() const { return value("SELECT file_count FROM sources WHERE id = ?1"); }

  std::string reported() const { return Json(events->payloads_of("file-changes")).dump(); }

  // Sends every batch the watcher has reported since the last call back to the catalogue, as
  // the window does, until the catalogue shows what `done` waits for.
  bool sync_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<Json> batches = events->payloads_of("file-changes");
      for (; forwarded < batches.size(); ++forwarded) {
        Json changes = Json::array();
        for (const Json& change : batches[forwarded]["changes"]) {
          changes.push_back({{"path", change["path"]}, {"changeType", change["changeType"]}});
        }
        const Json summary =
            call("batch_sync_file_changes", {{"sourceId", id}, {"changes", changes}});
        errors += summary.value("errors", 0);
      }
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  testing::TestCatalogue catalogue;
  testing::TempDir folder;
  std::string base;
  std::string root;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<sources::LocalIndexing> indexing =
      std::make_shared<sources::LocalIndexing>(*events);
  runtime::CommandDispatcher dispatcher{AppState{catalogue.db(), events, {}, indexing}, 4};
  int64_t id = 0;
  size_t forwarded = 0;
  int errors = 0;
};

TEST_F(WatchedChangesTest, TheCatalogueFollowsTheDiskThroughTheWatcher) {
  const Json added = call("add_local_source", {{"path", root}});
  ASSERT_EQ(added["type"], "success") << added.dump();
  id = added["source"]["id"];
  ASSERT_TRUE(events->wait_for(
      "source-counts-changed", [&](const Json& p) { return p["sourceId"] == id; }, 20s));
  const int64_t archive =
      value("SELECT id FROM files WHERE source_id = ?1 AND path = ?2", "pack.zip");
  auto members =
      indexer::insert_archive_members_locked(catalogue.db(), id, archive, at("pack.zip"));
  ASSERT_TRUE(members && *members == 2);
  ASSERT_EQ(file_count(), 6);

  // The watch starts after the first index: wait until it reports.
  for (int i = 0; i < 40 && !sync_until([&] { return rows_at("probe.txt") == 1; }, 500ms); ++i) {
    testing::write_file(at("probe.txt"), std::to_string(i));
  }
  ASSERT_EQ(rows_at("probe.txt"), 1);

  // touch, append, rm, mkdir, mv into the tree, an archive rewritten.
  struct utimbuf touched {
    .actime = 1'700'000'000, .modtime = 1'700'000'000
  };
  ASSERT_EQ(utime(at("keep.txt").c_str(), &touched), 0);
  std::ofstream(at("docs/a.txt"), std::ios::app) << "appended";
  fs::remove(at("docs/deep/b.txt"));
  fs::create_directory(at("empty"));
  fs::rename(fs::path(base) / "elsewhere/incoming", at("incoming"));
  // Rewritten in place: a zip made elsewhere copied over it.
  testing::write_file(fs::path(base) / "m3.txt", "a longer member");
  testing::run_in(base, "zip -q new.zip m3.txt");
  fs::copy_file(fs::path(base) / "new.zip", at("pack.zip"), fs::copy_options::overwrite_existing);

  EXPECT_TRUE(sync_until([&] {
    return value("SELECT modified_at FROM files WHERE source_id = ?1 AND path = ?2", "keep.txt") ==
               1'700'000'000 &&
           value("SELECT size FROM files WHERE source_id = ?1 AND path = ?2", "docs/a.txt") == 9 &&
           rows_at("docs/deep/b.txt") == 0 && rows_at("incoming/c.txt") == 1 &&
           rows_at("incoming/sub/d.txt") == 1 && folder_rows_at("empty") == 1 &&
           value("SELECT COUNT(*) FROM files WHERE source_id = ?1 AND archive_id IS NOT NULL") == 0;
  })) << reported();
  // The emptied folder stays listed; the folder below the moved-in one is known.
  EXPECT_EQ(folder_rows_at("docs/deep"), 1);
  EXPECT_EQ(folder_rows_at("incoming/sub"), 1);
  EXPECT_EQ(file_count(), rows());
  EXPECT_EQ(file_count(), 6);  // keep, a, probe, pack.zip, c, d

  // A folder moved out of the tree (a trash is such a move) takes its whole subtree along.
  fs::rename(at("docs"), fs::path(base) / "docs-out");
  EXPECT_TRUE(sync_until([&] {
    return rows_at("docs/a.txt") == 0 && folder_rows_at("docs") == 0 &&
           folder_rows_at("docs/deep") == 0;
  })) << reported();
  EXPECT_EQ(file_count(), rows());
  EXPECT_EQ(file_count(), 5);
  EXPECT_EQ(errors, 0);
  auto announced = events->payloads_of("source-counts-changed");
  ASSERT_FALSE(announced.empty());
  EXPECT_EQ(announced.back(), (Json{{"sourceId", id}, {"fileCount", 5}}));
}

}  // namespace
}  // namespace kendrivel::commands
