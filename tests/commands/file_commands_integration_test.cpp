// The commands that change local files, called through the dispatcher on a source indexed by
// the real walker: the disk, the desktop trash, the catalogue rows and counts (checked against
// `find`), and the progress and count events, in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "runtime/dispatcher.h"
#include "sources/local_indexing.h"
#include "support/archive_fixtures.h"
#include "support/catalogue.h"
#include "support/command_call.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::call_command;
using testing::read_file;
using testing::reply_text;
using testing::write_file;

class FileCommandsTest : public ::testing::Test {
 protected:
  FileCommandsTest()
      : base(fs::canonical(folder.path())),
        root(base / "Tree"),
        data_home("XDG_DATA_HOME", (base / "data").string()) {
    for (const char* file : {"a.txt", "b.txt", "docs/report.pdf", "docs/deep/only.txt",
                             "re_ports/r1.txt", "re%ports/r2.txt", "reXports/r3.txt",
                             "inbox/a.txt", "inbox/sub/n.txt"}) {
      write_file(root / file, file);
    }
    write_file(base / "outside/ext.txt", "ext");
    write_file(base / "outside/pack/p1.txt", "p1");
  }

  void SetUp() override {
    const Json added = ok("add_local_source", {{"path", root.string()}});
    ASSERT_EQ(added["type"], "success") << added.dump();
    source = added["source"]["id"];
    ASSERT_TRUE(events->wait_for(
        "source-counts-changed", [&](const Json& p) { return p["sourceId"] == source; }, 20s));
    events->clear();
  }

  commands::CommandReply call(std::string_view command, Json arguments) {
    return call_command(dispatcher, command, std::move(arguments));
  }
  Json ok(std::string_view command, Json arguments) {
    auto reply = call(command, std::move(arguments));
    EXPECT_TRUE(reply) << command << ": " << reply_text(reply);
    return reply ? *reply : Json();
  }

  std::string at(std::string_view relative) const { return (root / relative).string(); }
  int64_t id_of(std::string_view relative) const {
    return catalogue.scalar("SELECT id FROM files WHERE path = ?1", at(relative)).value_or(-1);
  }
  int64_t count(std::string_view sql, std::string_view path) const {
    return catalogue.scalar(sql, source, std::string(path)).value_or(-1);
  }
  int64_t file_rows(std::string_view path) const {
    return count("SELECT COUNT(*) FROM files WHERE source_id = ?1 AND path = ?2", path);
  }
  int64_t folder_rows(std::string_view path) const {
    return count("SELECT COUNT(*) FROM folders WHERE source_id = ?1 AND path = ?2", path);
  }

  // The catalogue's file rows and count against `find` over the source's folder.
  void expect_rows_match_disk() const {
    testing::ChildProcess find({"find", root.string(), "-type", "f"});
    ASSERT_EQ(find.wait(30s), 0);
    std::set<std::string> on_disk;
    std::istringstream lines(find.stdout_text());
    for (std::string line; std::getline(lines, line);) on_disk.insert(line);
    std::set<std::string> rows;
    auto listed = catalogue.db().with_reader([&](persistence::Connection& conn) {
      return conn.query_rows(
          "SELECT path FROM files WHERE source_id = ?1",
          [](const persistence::Row& row) { return row.text(0); }, source);
    });
    ASSERT_TRUE(listed);
    for (const auto& path : *listed) rows.insert(path);
    EXPECT_EQ(rows, on_disk);
    EXPECT_EQ(catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", source),
              static_cast<int64_t>(on_disk.size()));
  }

  // "status:current/total[:file]" of every progress event, then "counts" for each count event.
  std::vector<std::string> progress_trail() const {
    std::vector<std::string> trail;
    for (const RecordedEvent& e : events->events()) {
      if (e.name == "file-operation-progress") {
        std::string line = fmt::format("{}:{}/{}", e.payload["status"].get<std::string>(),
                                       e.payload["current"].get<int>(),
                                       e.payload["total"].get<int>());
        if (e.payload.value("currentFile", Json()).is_string()) {
          line += ":" + e.payload["currentFile"].get<std::string>();
        }
        trail.push_back(line);
      } else if (e.name == "source-counts-changed") {
        trail.push_back("counts");
      }
    }
    return trail;
  }

  std::string trash_list() const {
    testing::ChildProcess list({"trash-list"}, {{"XDG_DATA_HOME", (base / "data").string()}});
    EXPECT_EQ(list.wait(30s), 0) << list.stderr_text();
    return list.stdout_text();
  }

  testing::TestCatalogue catalogue;
  testing::TempDir folder;
  fs::path base;
  fs::path root;
  testing::ScopedEnv data_home;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<sources::LocalIndexing> indexing =
      std::make_shared<sources::LocalIndexing>(*events);
  runtime::CommandDispatcher dispatcher{AppState{catalogue.db(), events, {}, indexing}, 4};
  int64_t source = 0;
};

TEST_F(FileCommandsTest, DeletedFilesGoToTheTrashAndTheEmptiedFolderStaysListed) {
  const Json reply =
      ok("delete_files", {{"fileIds", {id_of("a.txt"), id_of("docs/deep/only.txt"), 999}}});
  EXPECT_EQ(reply, (Json{{"type", "partial_success"},
                         {"filesProcessed", 2},
                         {"failed", {{{"path", "file_id:999"},
                                      {"error", "File not found: Query returned no rows"}}}},
                         {"newFileIds", Json::array()}}));
  EXPECT_EQ(progress_trail(), (std::vector<std::string>{"in_progress:0/3", "in_progress:1/3:a.txt",
                                                        "in_progress:2/3:only.txt",
                                                        "completed:2/3", "counts"}));
  const std::string listed = trash_list();
  EXPECT_NE(listed.find(at("a.txt")), std::string::npos) << listed;
  EXPECT_NE(listed.find(at("docs/deep/only.txt")), std::string::npos) << listed;
  EXPECT_FALSE(fs::exists(at("a.txt")));
  EXPECT_EQ(folder_rows(at("docs/deep")), 1);
  expect_rows_match_disk();
}

TEST_F(FileCommandsTest, DeletingNothingOrOnlyArchiveMembersDeletesNothing) {
  EXPECT_EQ(ok("delete_files", {{"fileIds", Json::array()}}),
            (Json{{"type", "success"}, {"filesProcessed", 0}, {"newFileIds", Json::array()}}));
  EXPECT_TRUE(events->events().empty());

  const int64_t member = catalogue.add_file(source, at("a.txt") + "/inner.txt", id_of("a.txt"));
  EXPECT_EQ(ok("delete_files", {{"fileIds", {member}}}),
            (Json{{"type", "error"}, {"message", "Cannot delete files from archives"}}));
  EXPECT_EQ(events->payloads_of("file-operation-progress").back()["error"],
            "Cannot delete files from archives");
  EXPECT_TRUE(fs::exists(at("a.txt")));
}

TEST_F(FileCommandsTest, FolderDeletesTrashTheSubtreeAndRefuseRootsAndVolumes) {
  EXPECT_EQ(ok("delete_folder", {{"folderPath", at("re_ports")}}), (Json{{"type", "success"}}));
  EXPECT_NE(trash_list().find(at("re_ports")), std::string::npos);
  EXPECT_EQ(folder_rows(at("re_ports")), 0);
  EXPECT_EQ(file_rows(at("re%ports/r2.txt")), 1);
  EXPECT_EQ(file_rows(at("reXports/r3.txt")), 1);
  expect_rows_match_disk();
  EXPECT_EQ(progress_trail(), (std::vector<std::string>{"counts"}));

  EXPECT_EQ(ok("delete_folder", {{"folderPath", root.string()}}),
            (Json{{"type", "source_root"},
                  {"sourceName", "Tree"},
                  {"message",
                   "\"Tree\" is one of your Sources. Kendrivel won't delete it — to stop using it, "
                   "remove it under Sources."}}));
  EXPECT_EQ(ok("delete_folder", {{"folderPath", "/"}}),
            (Json{{"type", "error"},
                  {"message", "That is a whole drive, not a folder Kendrivel can delete."}}));
  EXPECT_EQ(ok("delete_folder", {{"folderPath", at("a.txt")}}), (Json{{"type", "not_a_directory"}}));
  EXPECT_EQ(ok("delete_folders", {{"folderPaths", {at("docs"), at("missing")}}}),
            (Json{{"type", "partial_success"},
                  {"filesProcessed", 1},
                  {"failed", {{{"path", at("missing")}, {"error", "Folder not found"}}}},
                  {"newFileIds", Json::array()}}));
  EXPECT_TRUE(fs::exists(root));
  expect_rows_match_disk();
}

TEST_F(FileCommandsTest, RenamingAFileKeepsItsRowAndTags) {
  const int64_t id = id_of("docs/report.pdf");
  const Json tag = ok("create_tag", {{"name", "work"}});
  ok("apply_tags", {{"fileIds", {id}}, {"tagIds", {tag["id"]}}});

  EXPECT_EQ(ok("rename_file", {{"fileId", id}, {"newName", "Plan.MD"}}),
            (Json{{"type", "success"}, {"newPath", at("docs/Plan.MD")}}));
  EXPECT_EQ(catalogue.scalar("SELECT COUNT(*) FROM files WHERE id = ?1 AND name = 'Plan.MD' AND "
                             "extension = 'md' AND path = ?2 AND parent_path = ?3",
                             id, at("docs/Plan.MD"), at("docs")),
            1);
  EXPECT_EQ(ok("get_file_tags", {{"fileIds", {id}}}).dump().find("work") != std::string::npos,
            true);

  struct Case {
    const char* name;
    Json reply;
  };
  const Case cases[] = {
      {"Plan.MD", {{"type", "conflict"}, {"existingPath", at("docs/Plan.MD")}}},
      {"deep", {{"type", "conflict"}, {"existingPath", at("docs/deep")}}},
      {"a*b", {{"type", "error"}, {"message", "Filename cannot contain '*'"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ok("rename_file", {{"fileId", id}, {"newName", c.name}}), c.reply) << c.name;
  }
  fs::remove(at("b.txt"));
  EXPECT_EQ(ok("rename_file", {{"fileId", id_of("b.txt")}, {"newName", "c.txt"}}),
            (Json{{"type", "error"}, {"message", "File not found: " + at("b.txt")}}));
  EXPECT_EQ(reply_text(call("rename_file", {{"fileId", 999}, {"newName", "x"}})),
            "File not found: Query returned no rows");
  EXPECT_TRUE(fs::exists(at("docs/Plan.MD")));
}

TEST_F(FileCommandsTest, RenamingAFolderRewritesItsSubtreeOnly) {
  const int64_t r1 = id_of("re_ports/r1.txt");
  EXPECT_EQ(ok("rename_folder", {{"folderPath", at("re_ports")},
                                 {"newName", "Reports é"},
                                 {"sourceId", source}}),
            (Json{{"type", "success"}, {"newPath", at("Reports é")}}));
  EXPECT_EQ(catalogue.scalar("SELECT COUNT(*) FROM files WHERE id = ?1 AND path = ?2 AND "
                             "parent_path = ?3",
                             r1, at("Reports é/r1.txt"), at("Reports é")),
            1);
  EXPECT_EQ(folder_rows(at("Reports é")), 1);
  EXPECT_EQ(file_rows(at("re%ports/r2.txt")), 1);
  EXPECT_EQ(folder_rows(at("re%ports")), 1);
  expect_rows_match_disk();

  struct Case {
    std::string folder;
    const char* name;
    Json reply;
  };
  const Case cases[] = {
      {at("docs"), "inbox", {{"type", "conflict"}, {"existingPath", at("inbox")}}},
      {at("docs"), " x", {{"type", "error"}, {"message", "Filename cannot start or end with a space"}}},
      {at("gone"), "x", {{"type", "error"}, {"message", "Folder not found: " + at("gone")}}},
      {at("a.txt"), "x", {{"type", "error"}, {"message", "Not a folder: " + at("a.txt")}}},
      {root.string(),
       "",
       {{"type", "source_root"},
        {"sourceName", "Tree"},
        {"message", "\"Tree\" is one of your Sources. Kendrivel won't rename it — to stop using "
                    "it, remove it under Sources."}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ok("rename_folder", {{"folderPath", c.folder}, {"newName", c.name},
                                   {"sourceId", source}}),
              c.reply)
        << c.folder << " " << c.name;
  }
}

TEST_F(FileCommandsTest, CreatedFoldersAreListedOnce) {
  EXPECT_EQ(ok("create_folder", {{"parentPath", at("docs")}, {"folderName", "New"}}),
            (Json{{"type", "success"}, {"path", at("docs/New")}}));
  EXPECT_TRUE(fs::is_directory(at("docs/New")));
  EXPECT_EQ(folder_rows(at("docs/New")), 1);
  struct Case {
    std::string parent;
    const char* name;
    Json reply;
  };
  const Case cases[] = {
      {at("docs"), "New", {{"type", "already_exists"}}},
      {at("nowhere"), "x", {{"type", "error"}, {"message", "Parent folder not found: " + at("nowhere")}}},
      {at("a.txt"), "x", {{"type", "error"}, {"message", "Parent path is not a folder: " + at("a.txt")}}},
      {at("docs"), "", {{"type", "error"}, {"message", "Filename cannot be empty"}}},
      {at("docs"), "a:b", {{"type", "error"}, {"message", "Filename cannot contain ':'"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ok("create_folder", {{"parentPath", c.parent}, {"folderName", c.name}}), c.reply)
        << c.name;
  }
}

TEST_F(FileCommandsTest, ABatchRenameIsUndone) {
  const Json renamed = ok("batch_rename", {{"renames", {{{"fileId", id_of("a.txt")}, {"newName", "A1.txt"}},
                                                        {{"fileId", id_of("b.txt")}, {"newName", "B1.txt"}}}}});
  ASSERT_EQ(renamed["type"], "success") << renamed.dump();
  EXPECT_TRUE(fs::exists(at("A1.txt")));
  EXPECT_EQ(ok("undo_batch_rename", {{"undoId", renamed["undoId"]}}),
            (Json{{"type", "success"}, {"filesProcessed", 2}, {"undoId", ""}}));
  EXPECT_TRUE(fs::exists(at("a.txt")));
  expect_rows_match_disk();
}

TEST_F(FileCommandsTest, MovedFilesAnswerConflictsFirstAndKeepTheirRowsAfter) {
  const int64_t a = id_of("a.txt");
  const int64_t b = id_of("b.txt");
  const Json tag = ok("create_tag", {{"name", "keep"}});
  ok("apply_tags", {{"fileIds", {a}}, {"tagIds", {tag["id"]}}});
  const Json args = {{"fileIds", {a, b}}, {"destinationPath", at("inbox")}};

  const Json first = ok("move_files", args);
  ASSERT_EQ(first["type"], "conflicts") << first.dump();
  ASSERT_EQ(first["conflicts"].size(), 1u);
  EXPECT_EQ(first["conflicts"][0]["sourcePath"], at("a.txt"));
  EXPECT_EQ(first["conflicts"][0]["destinationPath"], at("inbox/a.txt"));
  EXPECT_EQ(progress_trail(), (std::vector<std::string>{"in_progress:0/2", "cancelled:0/2", "counts"}));
  EXPECT_TRUE(fs::exists(at("a.txt")));

  events->clear();
  Json second = args;
  second["conflictResolutions"] = {{at("a.txt"), "keep_both"}};
  EXPECT_EQ(ok("move_files", second),
            (Json{{"type", "success"}, {"filesProcessed", 2}, {"newFileIds", Json::array()}}));
  EXPECT_EQ(progress_trail(),
            (std::vector<std::string>{"in_progress:0/2", "in_progress:1/2:a.txt",
                                      "in_progress:2/2:b.txt", "completed:2/2", "counts"}));
  EXPECT_EQ(read_file(at("inbox/a (2).txt")), "a.txt");
  EXPECT_EQ(read_file(at("inbox/a.txt")), "inbox/a.txt");
  EXPECT_EQ(catalogue.scalar("SELECT COUNT(*) FROM files f JOIN file_tags t ON t.file_id = f.id "
                             "WHERE f.id = ?1 AND f.path = ?2",
                             a, at("inbox/a (2).txt")),
            1);
  EXPECT_EQ(id_of("inbox/b.txt"), b);
  expect_rows_match_disk();
}

TEST_F(FileCommandsTest, MovesOutOfTheSourceNeedConfirmationAndLeaveTheCatalogue) {
  const std::string away = (base / "outside").string();
  const Json args = {{"fileIds", {id_of("docs/report.pdf")}}, {"destinationPath", away}};
  EXPECT_EQ(ok("move_files", args),
            (Json{{"type", "error"}, {"message", "Cross-source move requires confirmation"}}));
  Json confirmed = args;
  confirmed["crossSourceConfirmed"] = true;
  EXPECT_EQ(ok("move_files", confirmed)["type"], "success");
  EXPECT_TRUE(fs::exists(base / "outside/report.pdf"));
  EXPECT_EQ(folder_rows(at("docs")), 1);
  expect_rows_match_disk();

  EXPECT_EQ(ok("check_cross_source", {{"fileIds", {id_of("a.txt")}}, {"destinationPath", away}}),
            (Json{{"isCrossSource", true},
                  {"sourceNames", {"Tree"}},
                  {"destinationType", "local"},
                  {"destinationName", "outside"}}));
  EXPECT_EQ(ok("check_cross_source",
               {{"fileIds", {id_of("a.txt")}}, {"destinationPath", at("inbox")}})["isCrossSource"],
            false);
  EXPECT_EQ(ok("check_cross_source", {{"fileIds", {id_of("a.txt")}},
                                      {"destinationPath", root.string() + "2"}})["isCrossSource"],
            true);
}

TEST_F(FileCommandsTest, AMoveWhoseSourceStaysReportsPartialSuccess) {
  // Another volume forces a copy; an immutable source folder keeps the original.
  testing::TempDir other(fs::path("/dev/shm"));
  testing::run_in(root / "docs", "chattr +i deep");
  const Json reply =
      ok("move_files", {{"fileIds", {id_of("docs/deep/only.txt")}},
                        {"destinationPath", other.path().string()},
                        {"crossSourceConfirmed", true}});
  testing::run_in(root / "docs", "chattr -i deep");
  ASSERT_EQ(reply["type"], "partial_success") << reply.dump();
  EXPECT_EQ(reply["filesProcessed"], 1);
  EXPECT_TRUE(reply["failed"][0]["error"].get<std::string>().starts_with(
      "Failed to remove source after copy: "))
      << reply.dump();
  EXPECT_EQ(read_file(other.path() / "only.txt"), "docs/deep/only.txt");
  EXPECT_TRUE(fs::exists(at("docs/deep/only.txt")));
  expect_rows_match_disk();
}

TEST_F(FileCommandsTest, CopiesAreCataloguedAndReplaceOnlyOnceComplete) {
  const Json args = {{"fileIds", {id_of("a.txt")}}, {"destinationPath", at("inbox")}};
  EXPECT_EQ(ok("copy_files", args)["type"], "conflicts");
  Json replace = args;
  replace["conflictResolutions"] = {{at("a.txt"), "replace"}};
  EXPECT_EQ(ok("copy_files", replace),
            (Json{{"type", "success"}, {"filesProcessed", 1}, {"newFileIds", Json::array()}}));
  EXPECT_EQ(read_file(at("inbox/a.txt")), "a.txt");
  EXPECT_EQ(ok("copy_files", {{"fileIds", {id_of("b.txt")}}, {"destinationPath", at("docs")}})["type"],
            "success");
  EXPECT_EQ(read_file(at("b.txt")), "b.txt");
  expect_rows_match_disk();

  // A file copied into its own folder with replace is left alone.
  Json itself = {{"fileIds", {id_of("b.txt")}},
                 {"destinationPath", root.string()},
                 {"conflictResolutions", {{at("b.txt"), "replace"}}}};
  EXPECT_EQ(ok("copy_files", itself)["filesProcessed"], 0);
  EXPECT_EQ(read_file(at("b.txt")), "b.txt");
}

TEST_F(FileCommandsTest, TransfersToADestinationRunLocallyAndRefuseRemoteOnes) {
  const int64_t b = id_of("b.txt");
  const Json into_docs = {{"type", "local"}, {"path", at("docs")}};
  EXPECT_EQ(ok("copy_files_to", {{"fileIds", {b}}, {"destination", into_docs}})["type"],
            "success");
  EXPECT_EQ(read_file(at("docs/b.txt")), "b.txt");
  const Json into_inbox = {{"type", "local"}, {"path", at("inbox")}};
  EXPECT_EQ(ok("move_files_to", {{"fileIds", {b}}, {"destination", into_inbox}})["type"],
            "success");
  EXPECT_EQ(id_of("inbox/b.txt"), b);
  EXPECT_FALSE(fs::exists(at("b.txt")));

  const Json network = {{"type", "network"}, {"sourceId", 7}, {"folderPath", "/"}};
  EXPECT_EQ(ok("copy_files_to", {{"fileIds", {b}}, {"destination", network}}),
            (Json{{"type", "error"},
                  {"message", "File transfers to network sources are not available yet"}}));
  EXPECT_TRUE(fs::exists(at("inbox/b.txt")));
  expect_rows_match_disk();
}

TEST_F(FileCommandsTest, FoldersMoveAndCopyWithTheirRows) {
  const int64_t n = id_of("inbox/sub/n.txt");
  const Json dest = {{"type", "local"}, {"path", at("docs")}};
  EXPECT_EQ(ok("move_folder_to", {{"folderPath", at("inbox")}, {"sourceId", source},
                                  {"destination", dest}, {"isCloud", false}}),
            (Json{{"type", "success"}, {"filesProcessed", 1}, {"newFileIds", Json::array()}}));
  EXPECT_EQ(id_of("docs/inbox/sub/n.txt"), n);
  EXPECT_EQ(folder_rows(at("docs/inbox/sub")), 1);
  EXPECT_EQ(folder_rows(at("inbox")), 0);
  expect_rows_match_disk();

  const Json copy = {{"folderPath", at("docs/inbox")}, {"sourceId", source},
                     {"destination", {{"type", "local"}, {"path", at("docs")}}},
                     {"isCloud", false}};
  EXPECT_EQ(ok("copy_folder_to", copy),
            (Json{{"type", "error"}, {"message", "Folder 'inbox' already exists at destination"}}));
  Json asked = copy;
  asked["conflictResolutions"] = Json::object();
  const Json conflicts = ok("copy_folder_to", asked);
  ASSERT_EQ(conflicts["type"], "conflicts");
  EXPECT_EQ(conflicts["conflicts"][0]["canReplace"], false);
  EXPECT_EQ(conflicts["conflicts"][0]["isFolder"], true);
  asked["conflictResolutions"] = {{at("docs/inbox"), "keep_both"}};
  EXPECT_EQ(ok("copy_folder_to", asked)["type"], "success");
  EXPECT_EQ(read_file(at("docs/inbox (2)/sub/n.txt")), "inbox/sub/n.txt");
  expect_rows_match_disk();

  struct Case {
    std::string command;
    std::string folder;
    std::string into;
    std::string message;
  };
  const Case refusals[] = {
      {"move_folder_to", at("docs"), at("docs/inbox"), "Cannot move a folder into itself"},
      {"copy_folder_to", at("docs"), at("docs/inbox"), "Cannot copy a folder into itself"},
      {"move_folder_to", root.string(), at("docs"),
       "\"Tree\" is one of your Sources. Kendrivel won't move it — to stop using it, remove it "
       "under Sources."},
  };
  for (const Case& c : refusals) {
    EXPECT_EQ(ok(c.command, {{"folderPath", c.folder}, {"sourceId", source},
                             {"destination", {{"type", "local"}, {"path", c.into}}},
                             {"isCloud", false}}),
              (Json{{"type", "error"}, {"message", c.message}}))
        << c.command << " " << c.folder;
  }
}

TEST_F(FileCommandsTest, AFolderMovedOntoAnotherMergesAndKeepsTagsAndLabels) {
  write_file(base / "theirs/a.txt", "older");
  write_file(base / "theirs/mine.txt", "mine");
  ok("create_folder", {{"parentPath", at("docs")}, {"folderName", "inbox"}});
  ok("copy_external_files", {{"sourcePaths", {(base / "theirs/a.txt").string(),
                                              (base / "theirs/mine.txt").string()}},
                             {"destinationPath", at("docs/inbox")}});
  const int64_t a = id_of("inbox/a.txt");
  const int64_t n = id_of("inbox/sub/n.txt");
  const int64_t mine = id_of("docs/inbox/mine.txt");
  ASSERT_GT(mine, 0);
  const Json tag = ok("create_tag", {{"name", "keep"}});
  ok("apply_tags", {{"fileIds", {a, n}}, {"tagIds", {tag["id"]}}});
  const Json label = ok("create_color_label", {{"name", "Red"}, {"colorKey", "red"}});
  ok("set_file_color_label", {{"fileIds", {a}}, {"labelId", label["id"]}});

  const Json args = {{"folderPath", at("inbox")}, {"sourceId", source},
                     {"destination", {{"type", "local"}, {"path", at("docs")}}},
                     {"isCloud", false},
                     {"conflictResolutions", {{at("inbox"), "replace"}}}};
  EXPECT_EQ(ok("move_folder_to", args)["type"], "success");
  EXPECT_FALSE(fs::exists(at("inbox")));
  EXPECT_EQ(read_file(at("docs/inbox/a.txt")), "inbox/a.txt");
  EXPECT_EQ(read_file(at("docs/inbox/mine.txt")), "mine");
  EXPECT_EQ(id_of("docs/inbox/a.txt"), a);
  EXPECT_EQ(id_of("docs/inbox/sub/n.txt"), n);
  EXPECT_EQ(id_of("docs/inbox/mine.txt"), mine);
  EXPECT_EQ(catalogue.scalar("SELECT COUNT(*) FROM file_tags WHERE file_id IN (?1, ?2)", a, n), 2);
  EXPECT_EQ(catalogue.scalar("SELECT color_label_id FROM file_color_labels WHERE file_id = ?1", a),
            label["id"].get<int64_t>());
  EXPECT_EQ(folder_rows(at("docs/inbox/sub")), 1);
  EXPECT_EQ(folder_rows(at("inbox")), 0);
  EXPECT_EQ(folder_rows(at("inbox/sub")), 0);
  expect_rows_match_disk();
}

TEST_F(FileCommandsTest, AFolderMovedToAnotherVolumeKeepsItsRowsInTheSourceThere) {
  testing::TempDir other(fs::path("/dev/shm"));
  const fs::path elsewhere = fs::canonical(other.path()) / "Elsewhere";
  fs::create_directories(elsewhere);
  const Json added = ok("add_local_source", {{"path", elsewhere.string()}});
  ASSERT_EQ(added["type"], "success") << added.dump();
  const int64_t second = added["source"]["id"];
  ASSERT_TRUE(events->wait_for(
      "source-counts-changed", [&](const Json& p) { return p["sourceId"] == second; }, 20s));
  const int64_t n = id_of("inbox/sub/n.txt");
  const Json tag = ok("create_tag", {{"name", "keep"}});
  ok("apply_tags", {{"fileIds", {n}}, {"tagIds", {tag["id"]}}});

  EXPECT_EQ(ok("move_folder_to", {{"folderPath", at("inbox")}, {"sourceId", source},
                                  {"destination", {{"type", "local"}, {"path", elsewhere.string()}}},
                                  {"isCloud", false}}),
            (Json{{"type", "success"}, {"filesProcessed", 1}, {"newFileIds", Json::array()}}));
  EXPECT_FALSE(fs::exists(at("inbox")));
  EXPECT_EQ(read_file(elsewhere / "inbox/sub/n.txt"), "inbox/sub/n.txt");
  const std::string moved = (elsewhere / "inbox/sub/n.txt").string();
  EXPECT_EQ(catalogue.scalar("SELECT source_id FROM files WHERE id = ?1 AND path = ?2", n, moved),
            second);
  EXPECT_EQ(catalogue.scalar("SELECT COUNT(*) FROM file_tags WHERE file_id = ?1", n), 1);
  EXPECT_EQ(catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", second), 2);
  expect_rows_match_disk();
}

TEST_F(FileCommandsTest, OutsideFilesAreCopiedInAndCatalogued) {
  const Json reply = ok("copy_external_files", {{"sourcePaths", {(base / "missing").string(),
                                                                  (base / "outside/ext.txt").string(),
                                                                  (base / "outside/pack").string()}},
                                                {"destinationPath", at("docs")}});
  EXPECT_EQ(reply, (Json{{"type", "partial_success"},
                         {"filesProcessed", 2},
                         {"failed", {{{"path", (base / "missing").string()}, {"error", "File not found"}}}},
                         {"newFileIds", Json::array()}}));
  EXPECT_EQ(progress_trail(),
            (std::vector<std::string>{"in_progress:0/3", "in_progress:1/3:ext.txt",
                                      "in_progress:2/3:pack", "completed:2/3", "counts"}));
  EXPECT_EQ(read_file(at("docs/pack/p1.txt")), "p1");
  expect_rows_match_disk();
  EXPECT_EQ(ok("copy_external_files", {{"sourcePaths", {(base / "gone").string()}},
                                       {"destinationPath", at("docs")}}),
            (Json{{"type", "error"},
                  {"message", "All files failed to copy: " + (base / "gone").string() +
                                  ": File not found"}}));
}

// A relative path would be taken from the process's working folder; every argument that names
// the local file system refuses one before the command touches anything.
TEST_F(FileCommandsTest, RelativeLocalPathsAreRefusedBeforeAnythingIsTouched) {
  write_file(base / "victim-folder" / "kept.txt", "kept");
  const fs::path previous = fs::current_path();
  fs::current_path(base);
  const std::string ext = (base / "outside/ext.txt").string();
  const Json local_to_victim{{"type", "local"}, {"path", "victim-folder"}};
  const int64_t a = id_of("a.txt");
  struct Case {
    const char* command;
    Json arguments;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"delete_folder", {{"folderPath", "victim-folder"}}, "folderPath", "victim-folder"},
      {"delete_folders", {{"folderPaths", {at("docs"), "victim-folder"}}}, "folderPaths",
       "victim-folder"},
      {"create_folder", {{"parentPath", "victim-folder"}, {"folderName", "new"}}, "parentPath",
       "victim-folder"},
      {"copy_external_files",
       {{"sourcePaths", {"outside/ext.txt"}}, {"destinationPath", at("docs")}}, "sourcePaths",
       "outside/ext.txt"},
      {"copy_external_files", {{"sourcePaths", {ext}}, {"destinationPath", "victim-folder"}},
       "destinationPath", "victim-folder"},
      {"upload_external_files",
       {{"sourcePaths", {"outside/ext.txt"}}, {"accountId", "a"}, {"folderId", "f"},
        {"folderPath", "/"}, {"provider", "onedrive"}},
       "sourcePaths", "outside/ext.txt"},
      {"move_files", {{"fileIds", {a}}, {"destinationPath", "victim-folder"}}, "destinationPath",
       "victim-folder"},
      {"copy_files", {{"fileIds", {a}}, {"destinationPath", "victim-folder"}}, "destinationPath",
       "victim-folder"},
      {"check_cross_source", {{"fileIds", {a}}, {"destinationPath", "victim-folder"}},
       "destinationPath", "victim-folder"},
      {"move_files_to", {{"fileIds", {a}}, {"destination", local_to_victim}}, "destination",
       "victim-folder"},
      {"copy_folder_to",
       {{"folderPath", at("docs")}, {"sourceId", source}, {"destination", local_to_victim},
        {"isCloud", false}},
       "destination", "victim-folder"},
      {"read_text_file_preview", {{"path", "outside/ext.txt"}}, "path", "outside/ext.txt"},
      {"extract_document_text", {{"path", "victim-folder/kept.txt"}}, "path",
       "victim-folder/kept.txt"},
      {"generate_shell_thumbnail", {{"path", "outside/ext.txt"}, {"maxSize", 64}}, "path",
       "outside/ext.txt"},
      {"cleanup_preview_temp_files", {{"paths", {"victim-folder/kept.txt"}}}, "paths",
       "victim-folder/kept.txt"},
      {"get_bundle_info", {{"bundlePath", "victim-folder"}}, "bundlePath", "victim-folder"},
      {"reveal_in_file_manager", {{"path", ""}}, "path", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reply_text(call(c.command, c.arguments)),
              fmt::format("invalid args `{}` for command `{}`: Path is not absolute: {}", c.key,
                          c.command, c.value))
        << c.arguments.dump();
  }
  fs::current_path(previous);
  EXPECT_EQ(read_file(base / "victim-folder" / "kept.txt"), "kept");
  EXPECT_FALSE(fs::exists(base / "victim-folder" / "new"));
  EXPECT_FALSE(fs::exists(base / "victim-folder" / "a.txt"));
  EXPECT_EQ(trash_list(), "");
  expect_rows_match_disk();
}

TEST_F(FileCommandsTest, ThePlaceholdersOnlyAnswer) {
  EXPECT_EQ(ok("resolve_conflicts", {{"operationId", "op_1"},
                                     {"resolutions", Json::array({Json::array({"a", "skip"}),
                                                                Json::array({"b", "replace"})})}}),
            (Json{{"type", "error"},
                  {"message", "Operation conflict resolution not yet implemented. Please retry "
                              "the operation with conflict resolutions."}}));
  EXPECT_EQ(ok("cancel_operation", {{"operationId", "op_1"}}), Json(nullptr));
}

}  // namespace
}  // namespace kendrivel::commands
