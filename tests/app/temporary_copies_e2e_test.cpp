// The temporary copies of the real executable in test mode (members copied out of archives to be
// shared, previews of remote files) are gone after every way the process ends, and what a killed
// process left is gone once the next start is up; a Kendrivel that shares the temporary folder
// keeps its copies while it runs.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "support/archive_fixtures.h"
#include "support/bridge_app.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Everything below a folder, as paths relative to it.
std::set<std::string> entries_under(const fs::path& folder) {
  std::set<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    found.insert(fs::relative(it->path(), folder).string());
  }
  return found;
}

// Ends the process with a signal and answers its exit status once it ended.
std::optional<int> end_with(testing::BridgeApp& app, int signal) {
  ::kill(app.process().pid(), signal);
  return app.process().wait(30s);
}

class TemporaryCopies : public ::testing::Test {
 protected:
  TemporaryCopies() {
    fs::create_directories(work_.path() / "Desk");
    testing::write_crafted_zip(work_.path() / "Desk" / "pack.zip",
                               {testing::crafted("notes.txt", "the notes")});
  }

  // A source of the desk folder, indexed, with its archive's members listed.
  int64_t catalogue_desk(testing::BridgeApp& app) {
    const Json added = app.result_of(
        "add_local_source", {{"path", (work_.path() / "Desk").string()}, {"name", "Desk"}});
    const int64_t source = added["source"]["id"];
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      const Json ids = app.result_of("get_file_ids_by_paths_cmd",
                                     {{"paths", {(work_.path() / "Desk" / "pack.zip").string()}}});
      if (!ids.empty() && !ids[0].is_null()) {
        archive_id_ = ids[0]["id"];
        app.result_of("get_archive_contents", {{"archiveId", archive_id_}});
        return source;
      }
    }
    ADD_FAILURE() << "the archive was never indexed";
    return source;
  }

  // A copy of the member made to be shared, and a preview copy beside it: answers the private
  // temporary folder that holds them.
  fs::path make_copies(testing::BridgeApp& app) {
    const Json shared =
        app.result_of("resolve_share_path",
                      {{"path", (work_.path() / "Desk" / "pack.zip").string() + ":notes.txt"},
                       {"archiveId", archive_id_},
                       {"archivePath", "notes.txt"}});
    EXPECT_EQ(shared["type"], "Resolved") << shared.dump();
    const fs::path member = shared["path"].get<std::string>();
    EXPECT_TRUE(fs::exists(member));
    // <temp>/kendrivel-extracted/<folder of the member>/notes.txt
    const fs::path temp = member.parent_path().parent_path().parent_path();
    testing::write_file(temp / "previews" / "preview_0123456789abcdef.txt", "a remote file");
    return temp;
  }

  testing::TempDir work_;
  int64_t archive_id_ = 0;
};

TEST_F(TemporaryCopies, EveryWayOutRemovesThem) {
  struct Case {
    const char* way_out;
    std::function<std::optional<int>(testing::BridgeApp&)> end;
  };
  const Case cases[] = {{"SIGTERM", [](testing::BridgeApp& app) { return end_with(app, SIGTERM); }},
                        {"the end of the session (SIGHUP)",
                         [](testing::BridgeApp& app) { return end_with(app, SIGHUP); }},
                        {"Quit", [](testing::BridgeApp& app) {
                           app.invoke("plugin:process|exit", {{"code", 0}});
                           return app.process().wait(30s);
                         }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way_out);
    testing::BridgeApp app(KENDRIVEL_EXECUTABLE, work_.path() / c.way_out);
    catalogue_desk(app);
    const fs::path temp = make_copies(app);
    ASSERT_FALSE(entries_under(temp).empty());
    EXPECT_EQ(c.end(app), 0);
    EXPECT_EQ(entries_under(temp), std::set<std::string>{});
  }
}

TEST_F(TemporaryCopies, WhatAKilledProcessLeftGoesAtTheNextStart) {
  fs::path temp;
  {
    testing::BridgeApp app(KENDRIVEL_EXECUTABLE, work_.path() / "home");
    catalogue_desk(app);
    temp = make_copies(app);
    end_with(app, SIGKILL);
  }
  ASSERT_TRUE(fs::exists(temp / "previews" / "preview_0123456789abcdef.txt"));
  testing::BridgeApp again(KENDRIVEL_EXECUTABLE, work_.path() / "home");
  EXPECT_EQ(entries_under(temp), std::set<std::string>{});
  EXPECT_EQ(again.stop(), 0);
}

// Two data folders, one temporary folder: the Kendrivel that ends first leaves the other's
// copies; the last one removes them.
TEST_F(TemporaryCopies, AKendrivelSharingTheFolderKeepsItsCopiesWhileItRuns) {
  const testing::ChildProcess::Env shared_cache{
      {"XDG_CACHE_HOME", (work_.path() / "cache").string()}};
  testing::BridgeApp first(KENDRIVEL_EXECUTABLE, work_.path() / "first", shared_cache);
  catalogue_desk(first);
  const fs::path temp = make_copies(first);
  testing::BridgeApp second(KENDRIVEL_EXECUTABLE, work_.path() / "second", shared_cache);
  const std::set<std::string> before = entries_under(temp);
  EXPECT_EQ(end_with(second, SIGTERM), 0);
  EXPECT_EQ(entries_under(temp), before);
  EXPECT_EQ(end_with(first, SIGTERM), 0);
  EXPECT_EQ(entries_under(temp), std::set<std::string>{});
}

}  // namespace
}  // namespace kendrivel
