// The browsing reads and the application of the watcher's changes through the end-to-end bridge
// of the real executable, started headless in test mode: black box, JSON over HTTP, with SQL
// from the sqlite3 program only where the interface has no way in yet (a cloud source, indexed
// archive members, dropping the deferred indexes).
#include <gtest/gtest.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "support/bridge_app.h"
#include "support/bridge_events.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BridgeApp;
using testing::BridgeEventStream;
using testing::ChildProcess;
using testing::write_file;
using Events = std::vector<RecordedEvent>;

// Gives each test its own application process, home and folder tree. SetUp starts the process and
// connects the event stream; a test then writes files below root and calls add_indexed, which
// returns once the first count is reported. Reads go through the bridge, while sql reaches into
// the same catalogue file from outside as the application runs.
class BrowsingEndToEnd : public ::testing::Test {
 protected:
  // The stream is connected before a test can add a source, so the events of the first index are
  // not missed. "Tree" is not created here: canonical needs a path that exists, so it resolves the
  // temporary folder and the name is appended. The tests create the folder by writing into it.
  void SetUp() override {
    app.emplace(KENDRIVEL_EXECUTABLE, home.path());
    catalogue_file = home.path() / "data/com.kendrivel/kendrivel.db";
    events.emplace(app->port(), app->token());
    ASSERT_TRUE(events->wait_connected(10s));
    root = fs::canonical(folders.path()) / "Tree";
  }

  // Runs statements through the sqlite3 program on the application's catalogue; answers its
  // output.
  std::string sql(const std::string& statements) {
    // The application has the same database open, so the timeout lets sqlite3 wait up to 20
    // seconds for a lock instead of failing at once.
    ChildProcess run({"sqlite3", catalogue_file.string(), ".timeout 20000", statements});
    // ASSERT_EQ cannot be used in a function that returns a value, so a failure is recorded here
    // and the test goes on with whatever was printed.
    EXPECT_EQ(run.wait(60s), 0) << statements << ": " << run.stderr_text();
    return run.stdout_text();
  }

  void TearDown() override {
    // The stream is closed before the process that feeds it is asked to stop.
    events.reset();
    if (app) {
      EXPECT_EQ(app->stop(), 0);
    }
  }

  std::string at(std::string_view relative) const { return (root / relative).string(); }

  // Adds the tree as a source and waits for the count of its first index.
  int64_t add_indexed() {
    const Json added = app->result_of("add_local_source", {{"path", root.string()}});
    EXPECT_EQ(added["type"], "success") << added.dump();
    const int64_t id = added["source"]["id"];
    // The id is known only from the reply, and the event may have arrived by then, so the search
    // covers all the events seen and not just the next one. As this is an EXPECT, callers check
    // HasFailure before they rely on the index.
    EXPECT_TRUE(events->wait_until(
        [&](const Events& seen) {
          for (const RecordedEvent& e : seen) {
            if (e.name == "source-counts-changed" && e.payload["sourceId"] == id) return true;
          }
          return false;
        },
        30s))
        << events->dump();
    return id;
  }

  // Members are destroyed in reverse order, so the stream and the application go before the
  // temporary folders they use.
  testing::TempDir home;
  testing::TempDir folders;
  std::optional<BridgeApp> app;
  std::optional<BridgeEventStream> events;
  fs::path catalogue_file;
  fs::path root;
};

// Puts the same questions twice, first with the two deferred indexes and then with both dropped,
// and requires equal answers. The expected values further down then have to be checked against one
// set only.
TEST_F(BrowsingEndToEnd, ReadsAnswerAlikeWithAndWithoutTheDeferredIndexes) {
  // The names come in pairs that a careless prefix or LIKE match would mix up: "_" and "%" are
  // wildcards, "photos" begins "photos2", and "Case" differs from "case" by case alone. The sizes
  // differ so that a wrong sum shows: under_score must give 10, and 30 would mean that underXscore
  // was counted too.
  for (const auto& [path, size] :
       std::vector<std::pair<std::string, int>>{{"Alpha.txt", 5},
                                                {"beta.TXT", 7},
                                                {".hidden.txt", 2},
                                                {".git/config", 3},
                                                {"under_score/u.txt", 10},
                                                {"underXscore/x.txt", 20},
                                                {"per%cent/p.txt", 30},
                                                {"perXcent/q.txt", 40},
                                                {"photos/p1.jpg", 100},
                                                {"photos/2024/deep/p2.jpg", 200},
                                                {"photos2/p3.jpg", 400},
                                                {"Case/c1.txt", 11},
                                                {"case/c2.txt", 12},
                                                {"pack.zip", 50}}) {
    write_file(root / path, std::string(size, 'x'));
  }
  // Written before the source is added, so that the first index already takes in ".hidden.txt" and
  // ".git/config".
  sql("INSERT INTO settings (key, value) VALUES ('index_hidden_files', 'true')");
  const int64_t local = add_indexed();
  ASSERT_FALSE(HasFailure());
  // Members of the archive as opening it would index them, and a cloud source.
  sql(fmt::format(
      "INSERT INTO files (source_id, name, extension, path, size, modified_at, archive_id, "
      "archive_path, parent_path) SELECT source_id, 'm.xyz', 'xyz', path || ':m.xyz', 9, 0, id, "
      "'m.xyz', path FROM files WHERE path = '{0}';"
      "UPDATE sources SET file_count = file_count + 1 WHERE id = {1};"
      "INSERT INTO sources (type, name, path, provider, account_id, sync_status, file_count, "
      "created_at) VALUES ('cloud', 'Cloud', '/', 'onedrive', 'account', 'idle', 3, 0);"
      "INSERT INTO files (source_id, name, extension, path, size, modified_at, remote_id, "
      "parent_path) SELECT id, 'r.pdf', 'pdf', '/Docs/r.pdf', 10, 0, 'r1', '/Docs' FROM sources "
      "WHERE type = 'cloud' UNION ALL SELECT id, 'n.txt', 'txt', '/Docs/n.txt', 10, 0, 'r2', "
      "'/Docs' FROM sources WHERE type = 'cloud' UNION ALL SELECT id, 't.md', 'md', '/t.md', 10, "
      "0, 'r3', '/' FROM sources WHERE type = 'cloud';"
      "INSERT INTO folders (source_id, path, name, created_at, parent_path) SELECT id, '/Docs', "
      "'Docs', 0, '/' FROM sources WHERE type = 'cloud';",
      at("pack.zip"), local));
  // stoll stops at the line end that sqlite3 prints after the number.
  const int64_t cloud = std::stoll(sql("SELECT id FROM sources WHERE type = 'cloud'"));

  // The deferred migrations build the indexes soon after start-up.
  const auto indexes = [&] {
    // The output is the number and a line end, hence the comparison with "2\n" below.
    return sql(
        "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
        "('idx_files_source_parent_name', 'idx_folders_source_parent_name')");
  };
  // Polls up to 200 times with 100 ms between, about 20 seconds of waiting, and the assertion
  // after it tells success from a timeout. Without it the first set of answers might be taken
  // before the indexes exist, and the comparison would show nothing.
  for (int i = 0; i < 200 && indexes() != "2\n"; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(indexes(), "2\n");

  // Each answer gets a key of its own in one object, so that a single comparison covers them all
  // and the checks below can pick them by name.
  const auto answers = [&] {
    Json all = Json::object();
    for (const char* sort : {"name", "size", "modified_at", "color_label"}) {
      all[fmt::format("files {}", sort)] = app->result_of("get_files", {{"sourceId", local},
                                                                        {"limit", 100},
                                                                        {"offset", 0},
                                                                        {"sortBy", sort},
                                                                        {"sortDir", "desc"}});
    }
    // An offset inside the list makes the page depend on the exact order of rows, not just on
    // which rows there are.
    all["page"] = app->result_of(
        "get_files", {{"sourceId", local}, {"limit", 2}, {"offset", 3}, {"showHidden", true}});
    all["count"] = app->result_of("get_file_count", {{"sourceId", local}});
    all["count hidden"] =
        app->result_of("get_file_count", {{"sourceId", local}, {"showHidden", true}});
    // Besides plain folders this asks for a trailing slash and for a path with "..", which must
    // also be treated alike with and without the indexes.
    all["sizes"] = app->result_of("get_folder_sizes",
                                  {{"sourceId", local},
                                   {"folderPaths",
                                    {at("photos"), at("under_score"), at("per%cent"), at("Case"),
                                     at("photos/"), at("photos/../photos2"), root.string()}}});
    // The rows say "/Docs" and the request "/docs": a cloud folder is found whatever its case, and
    // the answer is keyed by the path as requested.
    all["cloud sizes"] =
        app->result_of("get_folder_sizes", {{"sourceId", cloud}, {"folderPaths", {"/docs"}}});
    all["extensions"] = app->result_of("get_extensions", Json::object());
    for (const std::string& folder : {root.string(), at("photos"), at("Case"), at("under_score")}) {
      all["level " + folder] =
          app->result_of("get_folder_contents", {{"sourceId", local}, {"folderPath", folder}});
    }
    all["level hidden"] =
        app->result_of("get_folder_contents",
                       {{"sourceId", local}, {"folderPath", root.string()}, {"showHidden", true}});
    // A first page: the first files of the level's order, every subfolder all the same.
    for (const char* sort : {"name", "size"}) {
      // The same sort and direction are asked for without a limit just below, so that the page can
      // be held against the start of the whole level.
      all[fmt::format("page {}", sort)] =
          app->result_of("get_folder_contents", {{"sourceId", local},
                                                 {"folderPath", root.string()},
                                                 {"sortBy", sort},
                                                 {"sortDir", "desc"},
                                                 {"limit", 2}});
      all[fmt::format("whole {}", sort)] =
          app->result_of("get_folder_contents", {{"sourceId", local},
                                                 {"folderPath", root.string()},
                                                 {"sortBy", sort},
                                                 {"sortDir", "desc"}});
    }
    for (const std::string& folder : {root.string(), at("photos")}) {
      all["jpg " + folder] = app->result_of(
          "get_folder_contents",
          {{"sourceId", local}, {"folderPath", folder}, {"filters", {{"typeFilters", {"jpg"}}}}});
    }
    for (const char* folder : {"/", "/docs", "/cloud-source/x"}) {
      all[fmt::format("cloud {}", folder)] =
          app->result_of("get_folder_contents", {{"sourceId", cloud}, {"folderPath", folder}});
    }
    return all;
  };
  const Json indexed = answers();
  // Dropped while the application runs, so the next answers come from the same process and the
  // same rows, with nothing but the indexes gone.
  sql("DROP INDEX idx_files_source_parent_name; DROP INDEX idx_folders_source_parent_name;");
  const Json by_prefix = answers();
  EXPECT_EQ(indexed, by_prefix);

  // A few answers spelled out.
  EXPECT_EQ(indexed["count"], 13);  // everything but ".hidden.txt"; ".git/config" is no dot name
  EXPECT_EQ(indexed["count hidden"], 14);
  // 100 for p1.jpg and 200 for p2.jpg two levels further down; the 400 of photos2 stays out.
  EXPECT_EQ(indexed["sizes"][at("photos")], (Json{{"totalSize", 300}, {"fileCount", 2}}));
  EXPECT_EQ(indexed["sizes"][at("under_score")], (Json{{"totalSize", 10}, {"fileCount", 1}}));
  // The path is taken as it stands, so a trailing slash matches no folder and gives zeros, not an
  // error.
  EXPECT_EQ(indexed["sizes"][at("photos/")], (Json{{"totalSize", 0}, {"fileCount", 0}}));
  // Hidden files count towards folder sizes, while the archive member does not: 14 files were
  // written and the member would make 15.
  EXPECT_EQ(indexed["sizes"][root.string()]["fileCount"], 14);
  // r.pdf and n.txt hold 10 bytes each; t.md lies in the root and is not included.
  EXPECT_EQ(indexed["cloud sizes"]["/docs"], (Json{{"totalSize", 20}, {"fileCount", 2}}));
  // The list spans the sources, as md and pdf occur only in the cloud one. It has no xyz, the
  // extension of the archive member, and "TXT" is merged into "txt".
  EXPECT_EQ(indexed["extensions"], (Json{"jpg", "md", "pdf", "txt", "zip"}));
  const Json& top = indexed["level " + root.string()];
  // Alpha.txt, beta.TXT and pack.zip. The member's parent is the archive's own path, so it does
  // not show on this level.
  EXPECT_EQ(top["files"].size(), 3u);
  // Four pairs of look-alike folders make eight; ".git" is left out because showHidden was not
  // given.
  EXPECT_EQ(top["subfolders"].size(), 8u) << top.dump();
  EXPECT_FALSE(top.contains("cloudSubfolders"));
  EXPECT_EQ(indexed["level hidden"]["subfolders"][0], ".git");
  for (const char* sort : {"name", "size"}) {
    const Json& page = indexed[fmt::format("page {}", sort)];
    const Json& whole = indexed[fmt::format("whole {}", sort)];
    ASSERT_EQ(whole["files"].size(), 3u) << sort;
    // By name descending the whole level is pack.zip, beta.TXT, Alpha.txt, and by size 50, 7, 5,
    // so the page holds pack.zip and beta.TXT either way.
    EXPECT_EQ(page["files"], (Json{whole["files"][0], whole["files"][1]})) << sort;
    // The views list every subfolder before "beta.TXT" by name descending, and after every
    // file by size descending: a full page holds those they show before its last row.
    EXPECT_EQ(page["subfolders"], std::string(sort) == "name" ? whole["subfolders"] : Json::array())
        << sort;
  }
  // Only direct children are listed, so "deep" below 2024 does not appear.
  EXPECT_EQ(indexed["level " + at("photos")]["subfolders"], (Json{"2024"}));
  // Local paths keep their case, unlike the cloud ones: c2.txt in "case" must not turn up here.
  EXPECT_EQ(indexed["level " + at("Case")]["files"].size(), 1u);
  EXPECT_EQ(indexed["cloud /"]["cloudSubfolders"], (Json{{{"id", "/Docs"}, {"name", "Docs"}}}));
  // A path of this form that names no folder of the cloud source is answered like its root.
  EXPECT_EQ(indexed["cloud /cloud-source/x"], indexed["cloud /"]);
  EXPECT_EQ(indexed["cloud /docs"]["files"].size(), 2u);
  // The test gives no file a label, and sorting by one must still return all 13 visible files.
  EXPECT_EQ(indexed["files color_label"].size(), 13u);
  // Under a filter a subfolder is listed only with a match somewhere below it.
  EXPECT_EQ(indexed["jpg " + root.string()]["subfolders"], (Json{"photos", "photos2"}));
  EXPECT_EQ(indexed["jpg " + root.string()]["files"], Json::array());
  // p2.jpg lies in 2024/deep, so a match two levels below is enough to keep 2024 in the list.
  EXPECT_EQ(indexed["jpg " + at("photos")]["subfolders"], (Json{"2024"}));

  // Bad input answers the interface's refusals or empty answers, and changes nothing.
  EXPECT_EQ(app->invoke("get_files",
                        {{"sourceId", local}, {"limit", 1}, {"offset", 0}, {"sortBy", "owner"}}),
            (Json{{"ok", false},
                  {"error",
                   "invalid args `sortBy` for command `get_files`: unknown variant `owner`, "
                   "expected one of `name`, `size`, `modified_at`, `color_label`"}}));
  // The direction is matched by case: "desc" was accepted above and "DESC" is refused.
  EXPECT_EQ(
      app->invoke("get_files",
                  {{"sourceId", local}, {"limit", 1}, {"offset", 0}, {"sortDir", "DESC"}})["ok"],
      false);
  EXPECT_EQ(app->result_of("get_files", {{"sourceId", 999}, {"limit", 10}, {"offset", 0}}),
            Json::array());
  // The default is null rather than an empty array, so a reply without "files" fails the
  // comparison instead of passing it.
  EXPECT_EQ(app->result_of("get_folder_contents",
                           {{"sourceId", local}, {"folderPath", at(std::string(4000, 'x'))}})
                .value("files", Json()),
            Json::array());
  // Same number as before the bad requests.
  EXPECT_EQ(app->result_of("get_file_count", {{"sourceId", local}}), 13);
}

// The views sort names by a collation that ignores case and accents and puts punctuation before
// digits and letters; a first page picked in the catalogue's NOCASE order would leave out "~x" and
// "_z" (after "z" there) and draw subfolders at its end that belong after files it left out.
TEST_F(BrowsingEndToEnd, AFirstPageHoldsTheRowsTheViewsShowFirst) {
  // Each group tests one rule of the views' order: punctuation first, then digits compared as
  // characters ("10" before "9"), then letters with case and accents ignored.
  for (const char* name : {"~x", "Émile", "emile", "a", "A", "B", "_z", "10", "9", "zz"}) {
    write_file(root / name, "x");
  }
  for (const char* name : {"~sub", "Émsub", "zsub", "0sub"}) fs::create_directories(root / name);
  // A folder whose first names all fail a filter: the page looks further until one passes.
  for (int i = 0; i < 30; ++i) write_file(root / "many" / fmt::format("a{:02}.txt", i), "x");
  write_file(root / "many" / "b.md", "x");
  const int64_t local = add_indexed();
  ASSERT_FALSE(HasFailure());
  const auto indexes = [&] {
    return sql("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_files_source_parent_name'");
  };
  for (int i = 0; i < 200 && indexes() != "1\n"; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(indexes(), "1\n");

  // Reduces a level to file names and subfolders. Without a limit the argument is left out
  // altogether, which asks for the whole level.
  const auto level = [&](const char* direction, std::optional<int> limit) {
    Json args = {{"sourceId", local},
                 {"folderPath", root.string()},
                 {"sortBy", "name"},
                 {"sortDir", direction}};
    if (limit) args["limit"] = *limit;
    Json contents = app->result_of("get_folder_contents", args);
    Json names = Json::array();
    for (const Json& file : contents["files"]) names.push_back(file["name"]);
    return Json{{"files", names}, {"subfolders", contents["subfolders"]}};
  };
  const auto answers = [&] {
    return Json{
        {"asc 4", level("asc", 4)},
        {"asc 6", level("asc", 6)},
        {"desc 3", level("desc", 3)},
        {"asc whole", level("asc", std::nullopt)},
        {"desc whole", level("desc", std::nullopt)},
        {"filtered", app->result_of("get_folder_contents", {{"sourceId", local},
                                                            {"folderPath", at("many")},
                                                            {"filters", {{"typeFilters", {"md"}}}},
                                                            {"limit", 1}})["files"]}};
  };
  const Json indexed = answers();
  // The first pages must be the same when the rows can no longer be read in index order.
  sql("DROP INDEX idx_files_source_parent_name;");
  EXPECT_EQ(answers(), indexed);

  // The page ends at "9", and of the five subfolders only "0sub" and "~sub" sort before it.
  // "many", "zsub" and "Émsub" belong after files that the page leaves out.
  EXPECT_EQ(indexed["asc 4"],
            (Json{{"files", {"_z", "~x", "10", "9"}}, {"subfolders", {"0sub", "~sub"}}}));
  // Names alike to the views ("a" and "A") come in the order of the whole level, where the
  // views, which keep such names in the order they come, place them.
  Json alike = Json::array();
  for (const Json& name : indexed["asc whole"]["files"]) {
    if (name == "a" || name == "A") alike.push_back(name);
  }
  EXPECT_EQ(indexed["asc 6"]["files"], (Json{"_z", "~x", "10", "9", alike[0], alike[1]}));
  // Two more files move the end of the page to "a" and "A", still before "many", so no subfolder
  // is added.
  EXPECT_EQ(indexed["asc 6"]["subfolders"], (Json{"0sub", "~sub"}));
  // Descending, the page ends at "emile", and "Émsub" comes before it since "ems" sorts after
  // "emi". The limit decides which subfolders are held, not their order: they come in the
  // catalogue's order, for the views to sort.
  EXPECT_EQ(indexed["desc 3"],
            (Json{{"files", {"zz", "Émile", "emile"}}, {"subfolders", {"many", "zsub", "Émsub"}}}));
  ASSERT_EQ(indexed["filtered"].size(), 1u);
  EXPECT_EQ(indexed["filtered"][0]["name"], "b.md");
  // The whole level is as it was: the catalogue's order, and every subfolder.
  EXPECT_EQ(indexed["asc whole"]["files"].size(), 10u);
  // NOCASE folds ASCII letters only and compares the other bytes as they are. "É" starts with byte
  // C3, above "z" and "~", so the name comes last.
  EXPECT_EQ(indexed["asc whole"]["files"].back(), "Émile");
  EXPECT_EQ(indexed["asc whole"]["subfolders"], (Json{"0sub", "many", "zsub", "~sub", "Émsub"}));
}

// The test plays the part of the window: the watcher reports changes as events, sync_until_count
// sends them back as a command, and the catalogue must then match the disk. The expected counts
// build on one another, so the steps cannot be reordered freely.
TEST_F(BrowsingEndToEnd, WatchedChangesAppliedThroughTheBridgeFollowTheDisk) {
  for (const char* file : {"keep.txt", "docs/a.txt", "docs/deep/b.txt", "pack.zip"}) {
    write_file(root / file, "x");
  }
  // Lies beside the tree, not in it, so that one rename can later bring in a folder that already
  // has a file.
  write_file(folders.path() / "incoming/c.txt", "x");
  const int64_t id = add_indexed();
  ASSERT_FALSE(HasFailure());
  sql(fmt::format(
      "INSERT INTO files (source_id, name, extension, path, size, modified_at, archive_id, "
      "archive_path, parent_path) SELECT source_id, 'm.txt', 'txt', path || ':m.txt', 9, 0, id, "
      "'m.txt', path FROM files WHERE path = '{0}';"
      "UPDATE sources SET file_count = file_count + 1 WHERE id = {1};",
      at("pack.zip"), id));

  // Kept outside the lambda so that each call goes on after the last batch sent and none is
  // applied twice.
  size_t forwarded = 0;
  // Summed over all the batches and checked once, after the last change on disk.
  int errors = 0;
  // Sends each batch the watcher reported back as the window does, until the count is `count`.
  const auto sync_until_count = [&](int64_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<Json> batches = events->sink().payloads_of("file-changes");
      for (; forwarded < batches.size(); ++forwarded) {
        Json changes = Json::array();
        for (const Json& change : batches[forwarded]["changes"]) {
          changes.push_back({{"path", change["path"]}, {"changeType", change["changeType"]}});
        }
        errors +=
            app->result_of("batch_sync_file_changes", {{"sourceId", id}, {"changes", changes}})
                .value("errors", 0);
      }
      const std::vector<Json> counts = events->sink().payloads_of("source-counts-changed");
      // Just the latest count is compared, so a matching number further back in the list does not
      // end the wait.
      if (!counts.empty() && counts.back() == Json{{"sourceId", id}, {"fileCount", count}}) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };

  // The watch is in place once a new file is counted.
  bool watching = false;
  // A write made before the watch exists may go unreported, so the file is written again with new
  // content, up to 20 times with a second's wait each. The name stays the same, so the count is 6
  // however many rounds it takes: four files, the archive member and the probe.
  for (int i = 0; i < 20 && !watching; ++i) {
    write_file(root / "probe.txt", std::to_string(i));
    watching = sync_until_count(6, 1s);
  }
  ASSERT_TRUE(watching) << events->dump();

  // Changes the modification time and leaves the content alone; the same number of seconds is
  // expected back as modifiedAt.
  struct utimbuf touched {
    .actime = 1'600'000'000, .modtime = 1'600'000'000
  };
  ASSERT_EQ(utime(at("keep.txt").c_str(), &touched), 0);
  // Four bytes added to the "x" already there give the size of 5 checked below.
  std::ofstream(at("docs/a.txt"), std::ios::app) << "more";
  // The only file in docs/deep. The folder itself stays on disk and must still be listed
  // afterwards.
  fs::remove(at("docs/deep/b.txt"));
  // An empty folder has no file to reveal it, so it can only be listed through its own change.
  fs::create_directory(at("new"));
  fs::rename(folders.path() / "incoming", at("incoming"));
  // Completed outside the tree and then copied over pack.zip. The new text has 16 bytes, and the
  // member recorded for the old content has to go.
  write_file(folders.path() / "rewritten.zip", "a longer archive");
  fs::copy_file(folders.path() / "rewritten.zip", at("pack.zip"),
                fs::copy_options::overwrite_existing);
  // keep, a, probe, pack.zip without its member, c
  ASSERT_TRUE(sync_until_count(5, 20s)) << events->dump();
  const auto files_of = [&](const std::string& folder) {
    return app->result_of("get_folder_contents", {{"sourceId", id}, {"folderPath", folder}});
  };
  const Json top = files_of(root.string());
  EXPECT_EQ(top["subfolders"], (Json{"docs", "incoming", "new"}));
  for (const Json& file : top["files"]) {
    if (file["name"] == "keep.txt") {
      EXPECT_EQ(file["modifiedAt"], 1'600'000'000);
    }
    if (file["name"] == "pack.zip") {
      EXPECT_EQ(file["size"], 16);
    }
  }
  EXPECT_EQ(files_of(at("docs"))["files"][0]["size"], 5);
  EXPECT_EQ(files_of(at("docs"))["subfolders"], (Json{"deep"}));

  // Moved out of the tree, as a trash does: the folder's rows all go.
  fs::rename(at("docs"), folders.path() / "trashed-docs");
  // docs/a.txt was the one file left in the moved folder, so the count falls from 5 to 4.
  ASSERT_TRUE(sync_until_count(4, 20s)) << events->dump();
  EXPECT_EQ(files_of(root.string())["subfolders"], (Json{"incoming", "new"}));
  EXPECT_EQ(app->result_of("get_file_count", {{"sourceId", id}}), 4);
  // A folder that is gone gives zeros under its requested path, not an error.
  EXPECT_EQ(app->result_of("get_folder_sizes",
                           {{"sourceId", id}, {"folderPaths", {at("docs")}}})[at("docs")],
            (Json{{"totalSize", 0}, {"fileCount", 0}}));
  EXPECT_EQ(errors, 0);

  // Bad change lists change nothing.
  EXPECT_EQ(app->result_of("batch_sync_file_changes",
                           {{"sourceId", id},
                            {"changes",
                             {{{"path", "/etc/passwd"}, {"changeType", "created"}},
                              {{"path", at("keep.txt")}, {"changeType", "renamed"}}}}}),
            (Json{{"created", 0}, {"modified", 0}, {"deleted", 0}, {"errors", 1}}));
  // An entry of the wrong type refuses the whole call, whereas the list before it was accepted and
  // its bad path or type was reported in the result.
  EXPECT_EQ(
      app->invoke("batch_sync_file_changes", {{"sourceId", id}, {"changes", {{{"path", 1}}}}}),
      (Json{{"ok", false},
            {"error",
             "invalid args `changes` for command `batch_sync_file_changes`: invalid type: "
             "integer `1`, expected a string"}}));
  // keep.txt, probe.txt, pack.zip and c.txt are still there: the "/etc/passwd" entry added no row.
  EXPECT_EQ(app->result_of("get_file_count", {{"sourceId", id}}), 4);
}

}  // namespace
}  // namespace kendrivel
