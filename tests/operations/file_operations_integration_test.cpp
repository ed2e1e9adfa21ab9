// The file operations on local files, on a source indexed by the real walker: the disk, the
// desktop trash, the catalogue rows and counts (checked against `find`), the replies, and the
// progress and count events, in their order. Sources, tags and labels are set up through their
// commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "operations/deletes.h"
#include "operations/file_transfer.h"
#include "operations/folder_transfer.h"
#include "operations/local_file_transfer.h"
#include "operations/renames.h"
#include "platform/file_system.h"
#include "runtime/dispatcher.h"
#include "sources/local_indexing.h"
#include "store/registry.h"
#include "support/capability.h"
#include "support/archive_fixtures.h"
#include "support/catalogue.h"
#include "support/command_call.h"
#include "support/mounts.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using models::ConflictResolution;
using models::Destination;
using testing::call_command;
using testing::read_file;
using testing::reply_text;
using testing::write_file;

// A reply as the interface reads it.
template <typename T>
Json json_of(const Result<T>& reply) {
  // A failed reply records a test failure and turns into a null Json, so the comparison that
  // follows fails too and the error is never dereferenced.
  EXPECT_TRUE(reply) << reply.error().message();
  return reply ? Json(*reply) : Json();
}
// Some operations return a plain reply instead of a Result. Overload resolution picks the more
// specialised template above for a Result, so callers write json_of either way.
template <typename T>
Json json_of(const T& reply) {
  return Json(reply);
}

// The outer braces build the Destination and the inner ones its Local alternative, which lets a
// test pass a path string where a transfer wants a destination.
Destination local(const std::string& path) { return {Destination::Local{path}}; }

// Fixture with a private catalogue, a temporary disk tree and one indexed source. The constructor
// writes the files, SetUp indexes them through the command, and the tests then call the operations
// directly with the same database, event sink and lock.
class FileOperationsTest : public ::testing::Test {
 protected:
  // The path is made canonical because catalogue rows, replies and the output of find are compared
  // as plain strings. A link in the temporary path could otherwise give one file two spellings.
  FileOperationsTest()
      : base(fs::canonical(folder.path())),
        root(base / "Tree"),
        data_home("XDG_DATA_HOME", (base / "data").string()) {
    // Nine files, each holding its own relative path as text, so a test can tell from the content
    // alone which file ended up where. The three names re_ports, re%ports and reXports differ in
    // one character: read as an SQL LIKE pattern, re_ports would match all three, so a careless
    // subtree query would show up in the siblings.
    for (const char* file : {"a.txt", "b.txt", "docs/report.pdf", "docs/deep/only.txt",
                             "re_ports/r1.txt", "re%ports/r2.txt", "reXports/r3.txt",
                             "inbox/a.txt", "inbox/sub/n.txt"}) {
      write_file(root / file, file);
    }
    // These lie beside Tree and not below it, so no source holds them.
    write_file(base / "outside/ext.txt", "ext");
    write_file(base / "outside/pack/p1.txt", "p1");
  }

  // Indexing runs in the background. A test must not look up ids before the rows exist, so this
  // waits up to 20 seconds for the count event of this very source.
  void SetUp() override {
    const Json added = ok("add_local_source", {{"path", root.string()}});
    ASSERT_EQ(added["type"], "success") << added.dump();
    source = added["source"]["id"];
    ASSERT_TRUE(events->wait_for(
        "source-counts-changed", [&](const Json& p) { return p["sourceId"] == source; }, 20s));
    // The events of indexing are dropped so that each test's progress trail starts empty.
    events->clear();
  }

  const persistence::Database& db() const { return catalogue.db(); }
  // The reply is turned to Json here so that tests can compare it whole. The transfer is taken by
  // value, which lets tests pass a braced list directly.
  Json move(FileTransfer transfer) {
    return json_of(move_files(transfer, *events, db(), stores, lock));
  }
  Json copy(FileTransfer transfer) {
    return json_of(copy_files(transfer, *events, db(), stores, lock));
  }
  // The source id is that of the fixture even when the folder lies elsewhere, which one test uses
  // to offer a folder its named source does not hold. The resolutions start unset, and tests that
  // answer a conflict fill them in.
  FolderTransfer folder_to(const std::string& folder, const std::string& into) const {
    return {folder, source, local(into), false, std::nullopt, std::nullopt};
  }

  // Runs a command through the dispatcher, the way setup steps such as tags and labels reach the
  // same catalogue that the direct calls use.
  commands::CommandReply call(std::string_view command, Json arguments) {
    return call_command(dispatcher, command, std::move(arguments));
  }
  // A refused command is recorded with its name and message, and a null Json comes back. The test
  // goes on after that, so a caller that needs the value should assert on it.
  Json ok(std::string_view command, Json arguments) {
    auto reply = call(command, std::move(arguments));
    EXPECT_TRUE(reply) << command << ": " << reply_text(reply);
    return reply ? *reply : Json();
  }

  // Absolute path of a file in the tree, in the same spelling as the catalogue's path column.
  std::string at(std::string_view relative) const { return (root / relative).string(); }
  // Gives -1 when no row has this path. Two missing rows would therefore compare equal, so a test
  // that compares ids before and after must know that the first one was found.
  int64_t id_of(std::string_view relative) const {
    return catalogue.scalar("SELECT id FROM files WHERE path = ?1", at(relative)).value_or(-1);
  }
  // Binds the source as ?1 and the path as ?2, so the SQL passed in must use them in that order. A
  // query without a value gives -1, which cannot be mistaken for a count of zero.
  int64_t count(std::string_view sql, std::string_view path) const {
    return catalogue.scalar(sql, source, std::string(path)).value_or(-1);
  }
  // The path is compared for equality, so a percent sign or underscore in a folder name has no
  // special meaning here.
  int64_t file_rows(std::string_view path) const {
    return count("SELECT COUNT(*) FROM files WHERE source_id = ?1 AND path = ?2", path);
  }
  int64_t folder_rows(std::string_view path) const {
    return count("SELECT COUNT(*) FROM folders WHERE source_id = ?1 AND path = ?2", path);
  }

  // The catalogue's file rows and count against `find` over the source's folder.
  void expect_rows_match_disk() const {
    // With -type f, find lists regular files and does not follow links, so a symbolic link in the
    // tree adds nothing to the expected set.
    testing::ChildProcess find({"find", root.string(), "-type", "f"});
    // A fatal assertion in a helper leaves the helper and not the test, so the caller carries on
    // after a failure here.
    ASSERT_EQ(find.wait(30s), 0);
    std::set<std::string> on_disk;
    std::istringstream lines(find.stdout_text());
    // find prints one path a line. File names used with this check must not contain a line break.
    for (std::string line; std::getline(lines, line);) on_disk.insert(line);
    // The rows are read without a filter for archive members. A member such as a.txt/inner.txt has
    // no file of its own on disk, so a test that adds one cannot use this check.
    std::set<std::string> rows;
    auto listed = catalogue.db().with_reader([&](persistence::Connection& conn) {
      return conn.query_rows(
          "SELECT path FROM files WHERE source_id = ?1",
          [](const persistence::Row& row) { return row.text(0); }, source);
    });
    ASSERT_TRUE(listed);
    for (const auto& path : *listed) rows.insert(path);
    EXPECT_EQ(rows, on_disk);
    // The stored file_count is kept apart from the rows, so it can go wrong while the rows are
    // right. It is compared with the number of files found on disk.
    EXPECT_EQ(catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", source),
              static_cast<int64_t>(on_disk.size()));
  }

  // "status:current/total[:file]" of every progress event, then "counts" for each count event.
  std::vector<std::string> progress_trail() const {
    // Flattens the recorded events into short strings, so that order, counts and file names can be
    // compared in one go. For example, status in_progress with current 1, total 3 and file a.txt
    // becomes "in_progress:1/3:a.txt". Events with other names are skipped.
    std::vector<std::string> trail;
    for (const RecordedEvent& e : events->events()) {
      if (e.name == "file-operation-progress") {
        std::string line = fmt::format("{}:{}/{}", e.payload["status"].get<std::string>(),
                                       e.payload["current"].get<int>(),
                                       e.payload["total"].get<int>());
        // The default covers a payload without the key and the type check covers an explicit null,
        // so both give a line without a file name.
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

  // The child gets the same data folder that the fixture set for this process, so it lists the
  // trash of this test and not that of the user running it.
  std::string trash_list() const {
    testing::ChildProcess list({"trash-list"}, {{"XDG_DATA_HOME", (base / "data").string()}});
    EXPECT_EQ(list.wait(30s), 0) << list.stderr_text();
    return list.stdout_text();
  }

  // Members are initialised in the order they are declared, whatever the constructor's list says.
  // The stores need the catalogue; base, root and data_home each build on the folder; the indexing
  // and the dispatcher need the event sink. Moving a line can make one of them read a member that
  // does not exist yet.
  testing::TestCatalogue catalogue;
  const store::StoreRegistry stores{catalogue.db(), nullptr};
  testing::TempDir folder;
  fs::path base;
  fs::path root;
  testing::ScopedEnv data_home;
  // One sink serves the commands, the indexing and the direct calls, so their events are recorded
  // in a single sequence.
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<sources::LocalIndexing> indexing =
      std::make_shared<sources::LocalIndexing>(*events);
  // Shares the database, sink and indexing with the rest of the fixture, so a source added by
  // command is the one the operations see.
  runtime::CommandDispatcher dispatcher{
      commands::AppState{catalogue.db(), events, {}, indexing}, 4};
  // The same lock manager goes into each direct operation call. It also holds the running
  // operations, through which the cancellation test stops a transfer by its id.
  LockManager lock;
  TaskRunner runner;
  int64_t source = 0;
};

// Id 999 has no row, so the batch mixes two good files with one failure.
TEST_F(FileOperationsTest, DeletedFilesGoToTheTrashAndTheEmptiedFolderStaysListed) {
  const Json reply = json_of(delete_files({id_of("a.txt"), id_of("docs/deep/only.txt"), 999},
                                          *events, db(), stores, lock, runner));
  // Without a row there is no path to report, so the failure is named by its id. The two good
  // files are still deleted.
  EXPECT_EQ(
      reply,
      (Json{{"type", "partial_success"},
            {"filesProcessed", 2},
            {"failed",
             {{{"path", "file_id:999"}, {"error", "File not found: Query returned no rows"}}}},
            {"newFileIds", Json::array()}}));
  // The total counts the ids asked for and the current figure those that were deleted. The missing
  // id takes no step, so the trail ends at 2 of 3 and still says completed.
  EXPECT_EQ(progress_trail(),
            (std::vector<std::string>{"in_progress:0/3", "in_progress:1/3:a.txt",
                                      "in_progress:2/3:only.txt", "completed:2/3", "counts"}));
  const std::string listed = trash_list();
  EXPECT_NE(listed.find(at("a.txt")), std::string::npos) << listed;
  EXPECT_NE(listed.find(at("docs/deep/only.txt")), std::string::npos) << listed;
  EXPECT_FALSE(fs::exists(at("a.txt")));
  // only.txt was the single file in docs/deep. The folder itself was not deleted, so its row has
  // to stay.
  EXPECT_EQ(folder_rows(at("docs/deep")), 1);
  expect_rows_match_disk();
}

TEST_F(FileOperationsTest, DeletingNothingOrOnlyArchiveMembersDeletesNothing) {
  // An empty delete answers success and emits nothing at all, unlike the empty move and copy
  // below.
  EXPECT_EQ(json_of(delete_files({}, *events, db(), stores, lock, runner)),
            (Json{{"type", "success"}, {"filesProcessed", 0}, {"newFileIds", Json::array()}}));
  EXPECT_TRUE(events->events().empty());

  // An empty move or copy examines nothing, and the destination's count is still announced.
  for (const bool moving : {true, false}) {
    events->clear();
    const FileTransfer nothing{{}, local(at("docs"))};
    EXPECT_EQ(moving ? move(nothing) : copy(nothing),
              (Json{{"type", "success"}, {"filesProcessed", 0}, {"newFileIds", Json::array()}}));
    // The 9 is the number of files the constructor put under Tree, as none has been added or
    // removed yet.
    EXPECT_EQ(events->payloads_of("source-counts-changed"),
              (std::vector<Json>{{{"sourceId", source}, {"fileCount", 9}}}));
    EXPECT_TRUE(events->payloads_of("file-operation-progress").empty());
  }
  events->clear();

  // The member is made by its catalogue row alone: its path lies below a.txt and it names the row
  // of a.txt as its parent. a.txt is plain text, so the refusal cannot come from opening an
  // archive.
  const int64_t member = catalogue.add_file(source, at("a.txt") + "/inner.txt", id_of("a.txt"));
  EXPECT_EQ(json_of(delete_files({member}, *events, db(), stores, lock, runner)),
            (Json{{"type", "error"}, {"message", "Cannot delete files from archives"}}));
  // The refusal reaches the progress events as well as the reply.
  EXPECT_EQ(events->payloads_of("file-operation-progress").back()["error"],
            "Cannot delete files from archives");
  EXPECT_TRUE(fs::exists(at("a.txt")));
}

// Deletes re_ports first and looks at its two lookalike siblings, then goes through the refusals,
// and ends with a batch that half succeeds.
TEST_F(FileOperationsTest, FolderDeletesTrashTheSubtreeAndRefuseRootsAndVolumes) {
  EXPECT_EQ(json_of(delete_folder(at("re_ports"), *events, db(), lock, runner)),
            (Json{{"type", "success"}}));
  EXPECT_NE(trash_list().find(at("re_ports")), std::string::npos);
  EXPECT_EQ(folder_rows(at("re_ports")), 0);
  // These two would be lost if the rows of the subtree were picked with an unescaped LIKE on
  // re_ports.
  EXPECT_EQ(file_rows(at("re%ports/r2.txt")), 1);
  EXPECT_EQ(file_rows(at("reXports/r3.txt")), 1);
  expect_rows_match_disk();
  // A single folder delete reports no progress steps, just the new count.
  EXPECT_EQ(progress_trail(), (std::vector<std::string>{"counts"}));

  // A source root has a reply type of its own that carries the source's name, so the interface can
  // tell it from an ordinary error.
  EXPECT_EQ(json_of(delete_folder(root.string(), *events, db(), lock, runner)),
            (Json{{"type", "source_root"},
                  {"sourceName", "Tree"},
                  {"message",
                   "\"Tree\" is one of your Sources. Kendrivel won't delete it — to stop using it, "
                   "remove it under Sources."}}));
  EXPECT_EQ(json_of(delete_folder("/", *events, db(), lock, runner)),
            (Json{{"type", "error"},
                  {"message", "That is a whole drive, not a folder Kendrivel can delete."}}));
  EXPECT_EQ(json_of(delete_folder(at("a.txt"), *events, db(), lock, runner)),
            (Json{{"type", "not_a_directory"}}));
  // The missing folder does not stop the batch: docs is trashed and counted, and the other is
  // listed as failed with its path.
  EXPECT_EQ(json_of(delete_folders({at("docs"), at("missing")}, *events, db(), lock, runner)),
            (Json{{"type", "partial_success"},
                  {"filesProcessed", 1},
                  {"failed", {{{"path", at("missing")}, {"error", "Folder not found"}}}},
                  {"newFileIds", Json::array()}}));
  EXPECT_TRUE(fs::exists(root));
  expect_rows_match_disk();
}

TEST_F(FileOperationsTest, AFolderThatNoSourceHoldsIsNeitherTrashedNorMovedIn) {
  const std::string outside = (base / "outside/pack").string();
  EXPECT_EQ(
      json_of(delete_folder(outside, *events, db(), lock, runner)),
      (Json{{"type", "error"},
            {"message",
             "\"" + outside + "\" is not in any of your Sources. Kendrivel won't delete it."}}));
  // With its one folder refused, the batch answers error and not partial success.
  EXPECT_EQ(json_of(delete_folders({outside}, *events, db(), lock, runner))["type"], "error");
  // The request names the fixture's source although the folder lies outside it. The refusal shows
  // that the given source id is not enough to allow the move.
  EXPECT_EQ(json_of(move_folder_to(folder_to(outside, at("docs")), *events, db(), stores, lock)),
            (Json{{"type", "error"},
                  {"message", "\"" + outside +
                                  "\" is not in any of your Sources. Kendrivel won't move it."}}));
  // The content is read back and the destination and trash are searched, because a refusal in the
  // reply does not by itself prove that the disk was left alone.
  EXPECT_EQ(read_file(base / "outside/pack/p1.txt"), "p1");
  EXPECT_FALSE(fs::exists(at("docs/pack")));
  EXPECT_EQ(trash_list().find("pack"), std::string::npos);
  expect_rows_match_disk();
}

// Tags hang on the file id, so a rename has to change the existing row. Deleting it and adding a
// new one would lose them.
TEST_F(FileOperationsTest, RenamingAFileKeepsItsRowAndTags) {
  const int64_t id = id_of("docs/report.pdf");
  const Json tag = ok("create_tag", {{"name", "work"}});
  ok("apply_tags", {{"fileIds", {id}}, {"tagIds", {tag["id"]}}});

  EXPECT_EQ(json_of(rename_file(id, "Plan.MD", db(), stores, lock)),
            (Json{{"type", "success"}, {"newPath", at("docs/Plan.MD")}}));
  // The id, name, extension, path and parent are checked in one query, so a row that was updated
  // in part counts as 0. The extension is stored in lower case: Plan.MD gives md.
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
  // The first name is the one the file already has, and that counts as a conflict too. The second
  // belongs to the folder docs/deep, so folders block a file name as well.
  const Case cases[] = {
      {"Plan.MD", {{"type", "conflict"}, {"existingPath", at("docs/Plan.MD")}}},
      {"deep", {{"type", "conflict"}, {"existingPath", at("docs/deep")}}},
      {"a*b", {{"type", "error"}, {"message", "Filename cannot contain '*'"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_of(rename_file(id, c.name, db(), stores, lock)), c.reply) << c.name;
  }
  // The file goes behind the catalogue's back. Its row is still there, so the id resolves and the
  // error can name the path.
  fs::remove(at("b.txt"));
  EXPECT_EQ(json_of(rename_file(id_of("b.txt"), "c.txt", db(), stores, lock)),
            (Json{{"type", "error"}, {"message", "File not found: " + at("b.txt")}}));
  // An id without a row comes back as a failed Result and not as a reply of type error, so the
  // message is read from the error and json_of is not used.
  EXPECT_EQ(rename_file(999, "x", db(), stores, lock).error().message(),
            "File not found: Query returned no rows");
  EXPECT_TRUE(fs::exists(at("docs/Plan.MD")));
}

TEST_F(FileOperationsTest, RenamingAFolderRewritesItsSubtreeOnly) {
  // The id is taken before the rename, since afterwards the old path finds nothing.
  const int64_t r1 = id_of("re_ports/r1.txt");
  // The new name has a space and a letter outside ASCII, and both must come through unchanged in
  // the reply, on disk and in the rows.
  EXPECT_EQ(
      json_of(rename_folder(at("re_ports"), "Reports é", std::nullopt, source, db(), stores, lock)),
      (Json{{"type", "success"}, {"newPath", at("Reports é")}}));
  // The path and the parent path of a file below the folder must both carry the new name, with the
  // id unchanged.
  EXPECT_EQ(catalogue.scalar("SELECT COUNT(*) FROM files WHERE id = ?1 AND path = ?2 AND "
                             "parent_path = ?3",
                             r1, at("Reports é/r1.txt"), at("Reports é")),
            1);
  EXPECT_EQ(folder_rows(at("Reports é")), 1);
  // Both the file and the folder row of the lookalike sibling must still have their old paths.
  EXPECT_EQ(file_rows(at("re%ports/r2.txt")), 1);
  EXPECT_EQ(folder_rows(at("re%ports")), 1);
  expect_rows_match_disk();

  struct Case {
    std::string folder;
    const char* name;
    Json reply;
  };
  // In the last case the name is empty as well as the folder being a source. The answer is
  // source_root, so the source check has to come before the check of the name.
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
    EXPECT_EQ(json_of(rename_folder(c.folder, c.name, std::nullopt, source, db(), stores, lock)),
              c.reply)
        << c.folder << " " << c.name;
  }
}

TEST_F(FileOperationsTest, CreatedFoldersAreListedOnce) {
  EXPECT_EQ(json_of(create_folder(at("docs"), "New", db(), lock)),
            (Json{{"type", "success"}, {"path", at("docs/New")}}));
  EXPECT_TRUE(fs::is_directory(at("docs/New")));
  // Exactly one row: zero would mean the folder was not catalogued, and two that it was entered
  // twice.
  EXPECT_EQ(folder_rows(at("docs/New")), 1);
  struct Case {
    std::string parent;
    const char* name;
    Json reply;
  };
  // The first case relies on the folder made above. The last has an asterisk in its name, which
  // renaming a file refuses but creating a folder accepts, so the two operations do not share one
  // set of name rules.
  const Case cases[] = {
      {at("docs"), "New", {{"type", "already_exists"}}},
      {at("nowhere"),
       "x",
       {{"type", "error"}, {"message", "Parent folder not found: " + at("nowhere")}}},
      {at("a.txt"),
       "x",
       {{"type", "error"}, {"message", "Parent path is not a folder: " + at("a.txt")}}},
      {at("docs"), "", {{"type", "error"}, {"message", "Filename cannot be empty"}}},
      {at("docs"), "a/b", {{"type", "error"}, {"message", "Filename cannot contain '/'"}}},
      // What a Linux disk takes is no refusal.
      {at("docs"),
       "New? #Folder: a*b",
       {{"type", "success"}, {"path", at("docs/New? #Folder: a*b")}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_of(create_folder(c.parent, c.name, db(), lock)), c.reply) << c.name;
  }
}

TEST_F(FileOperationsTest, ABatchRenameIsUndone) {
  // The ids are looked up while the files still have their old names. The reply carries the undoId
  // that the undo below needs.
  const Json renamed = json_of(rename_batch(
      {{id_of("a.txt"), "A1.txt"}, {id_of("b.txt"), "B1.txt"}}, *events, db(), stores, lock));
  // This is a fatal assertion because the undo cannot run without the id from this reply.
  ASSERT_EQ(renamed["type"], "success") << renamed.dump();
  EXPECT_TRUE(fs::exists(at("A1.txt")));
  EXPECT_EQ(json_of(undo_rename_batch(renamed["undoId"], *events, db(), stores, lock)),
            (Json{{"type", "success"}, {"filesProcessed", 2}, {"undoId", ""}}));
  EXPECT_TRUE(fs::exists(at("a.txt")));
  expect_rows_match_disk();
}

TEST_F(FileOperationsTest, MovedFilesAnswerConflictsFirstAndKeepTheirRowsAfter) {
  // Both ids are read before the move, so they can be compared with the rows found at the new
  // paths.
  const int64_t a = id_of("a.txt");
  const int64_t b = id_of("b.txt");
  const Json tag = ok("create_tag", {{"name", "keep"}});
  ok("apply_tags", {{"fileIds", {a}}, {"tagIds", {tag["id"]}}});
  const FileTransfer args{{a, b}, local(at("inbox"))};

  // inbox already has an a.txt but no b.txt, so one of the two files clashes.
  const Json first = move(args);
  ASSERT_EQ(first["type"], "conflicts") << first.dump();
  ASSERT_EQ(first["conflicts"].size(), 1u);
  EXPECT_EQ(first["conflicts"][0]["sourcePath"], at("a.txt"));
  EXPECT_EQ(first["conflicts"][0]["destinationPath"], at("inbox/a.txt"));
  // One clash holds back the whole batch: b.txt could have moved, but the trail ends as cancelled
  // at 0 of 2. The count event is sent all the same.
  EXPECT_EQ(progress_trail(), (std::vector<std::string>{"in_progress:0/2", "cancelled:0/2", "counts"}));
  EXPECT_TRUE(fs::exists(at("a.txt")));

  events->clear();
  // The second call repeats the first with an answer added. Answers are keyed by the full source
  // path, and b.txt needs none because it had no conflict.
  FileTransfer second = args;
  second.resolutions = ConflictResolutions{{at("a.txt"), ConflictResolution::kKeepBoth}};
  // The moved rows keep their ids, and those are what the interface selects afterwards.
  EXPECT_EQ(move(second),
            (Json{{"type", "success"}, {"filesProcessed", 2}, {"newFileIds", {a, b}}}));
  EXPECT_EQ(progress_trail(),
            (std::vector<std::string>{"in_progress:0/2", "in_progress:1/2:a.txt",
                                      "in_progress:2/2:b.txt", "completed:2/2", "counts"}));
  // The arriving file gets the free name "a (2).txt" and the resident keeps its own. The contents
  // show which is which: a.txt came from the root, inbox/a.txt was there before.
  EXPECT_EQ(read_file(at("inbox/a (2).txt")), "a.txt");
  EXPECT_EQ(read_file(at("inbox/a.txt")), "inbox/a.txt");
  // The join needs the row at its new path and the tag on the same id, so losing either one gives
  // 0.
  EXPECT_EQ(catalogue.scalar("SELECT COUNT(*) FROM files f JOIN file_tags t ON t.file_id = f.id "
                             "WHERE f.id = ?1 AND f.path = ?2",
                             a, at("inbox/a (2).txt")),
            1);
  EXPECT_EQ(id_of("inbox/b.txt"), b);
  expect_rows_match_disk();
}

TEST_F(FileOperationsTest, MovesOutOfTheSourceNeedConfirmationAndLeaveTheCatalogue) {
  const std::string away = (base / "outside").string();
  const FileTransfer args{{id_of("docs/report.pdf")}, local(away)};
  // The folder outside belongs to no source, so the move counts as leaving the source. Without the
  // confirmation flag it must stop with an error.
  EXPECT_EQ(move(args),
            (Json{{"type", "error"}, {"message", "Cross-source move requires confirmation"}}));
  FileTransfer confirmed = args;
  confirmed.cross_source_confirmed = true;
  EXPECT_EQ(move(confirmed)["type"], "success");
  EXPECT_TRUE(fs::exists(base / "outside/report.pdf"));
  // The folder the file left keeps its row.
  EXPECT_EQ(folder_rows(at("docs")), 1);
  expect_rows_match_disk();

  EXPECT_EQ(json_of(check_cross_source({id_of("a.txt")}, away, db())),
            (Json{{"isCrossSource", true},
                  {"sourceNames", {"Tree"}},
                  {"destinationType", "local"},
                  {"destinationName", "outside"}}));
  EXPECT_EQ(json_of(check_cross_source({id_of("a.txt")}, at("inbox"), db()))["isCrossSource"],
            false);
  // Tree2 begins with the same characters as Tree but is another folder. A plain prefix comparison
  // of the strings would take it for part of the source.
  EXPECT_EQ(json_of(check_cross_source({id_of("a.txt")}, root.string() + "2", db()))
                ["isCrossSource"],
            true);
}

TEST_F(FileOperationsTest, AMoveWhoseSourceStaysReportsPartialSuccess) {
  // Another volume forces a copy; an immutable source folder keeps the original.
  testing::TempDir other(fs::path("/dev/shm"));
  // An immutable folder refuses the removal of its entries but still lets them be read, so the
  // copy succeeds and removing the original fails. Setting the flag needs the matching privilege.
  testing::run_in(root / "docs", "chattr +i deep");
  const Json reply = move({{id_of("docs/deep/only.txt")}, local(other.path().string()),
                           std::nullopt, true});
  // The flag is cleared before the fatal assertion below. If that returned first, the temporary
  // folder could not be removed.
  testing::run_in(root / "docs", "chattr -i deep");
  ASSERT_EQ(reply["type"], "partial_success") << reply.dump();
  // The file counts as processed because its copy arrived, and it is also listed as failed because
  // the original stayed.
  EXPECT_EQ(reply["filesProcessed"], 1);
  // Just the start is compared, since the rest is the system's own error text.
  EXPECT_TRUE(reply["failed"][0]["error"].get<std::string>().starts_with(
      "Failed to remove source after copy: "))
      << reply.dump();
  EXPECT_EQ(read_file(other.path() / "only.txt"), "docs/deep/only.txt");
  EXPECT_TRUE(fs::exists(at("docs/deep/only.txt")));
  // The original is still on disk, so its row and the source's count must remain as well.
  expect_rows_match_disk();
}

TEST_F(FileOperationsTest, AMoveOntoAFullVolumeKeepsTheOriginalAndLeavesNoPartialCopy) {
  testing::SmallVolume full(base / "full");
  REQUIRE_CAPABILITY(full.mounted()) << "cannot mount a tmpfs here";
  // Written before the volume is filled, so that there is a complete file to lose when b.txt is
  // replaced.
  write_file(full.path() / "b.txt", "theirs");
  {
    // The stream tests false once a write fails, which ends the loop with the volume full. The
    // block scope closes the file before the moves begin.
    std::ofstream filler(full.path() / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler << block) {
    }
  }
  // Two routes to the same failure: a.txt finds its name free on the volume, while b.txt is to
  // replace a file already there.
  for (const char* name : {"a.txt", "b.txt"}) {
    SCOPED_TRACE(name);
    const Json reply = move({{id_of(name)},
                             local(full.path().string()),
                             ConflictResolutions{{at(name), ConflictResolution::kReplace}},
                             true});
    ASSERT_EQ(reply["type"], "error") << reply.dump();
    EXPECT_NE(reply["message"].get<std::string>().find("No space left on device"),
              std::string::npos)
        << reply.dump();
    // Each file holds its own name as text, so this proves that the original is present and
    // complete.
    EXPECT_EQ(read_file(at(name)), name);
  }
  // The file to be replaced must outlive a copy that could not be finished.
  EXPECT_EQ(read_file(full.path() / "b.txt"), "theirs");
  std::set<std::string> left;
  // The whole listing is compared, so a leftover partial copy or staging folder shows up under
  // whatever name it has.
  for (const auto& entry : fs::directory_iterator(full.path()))
    left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"b.txt", "filler"}));
  expect_rows_match_disk();
}

// A file that replaces a folder whose removal fails part-way still lands: the folder steps
// aside before anything in it is removed.
TEST_F(FileOperationsTest, AFileReplacesAFolderOnlyOnceItHoldsTheName) {
  // The destination already has a folder named a.txt, where a file of that name is to go.
  const fs::path dest = base / "dest";
  write_file(dest / "a.txt/kept.txt", "kept");
  write_file(dest / "a.txt/locked.txt", "locked");
  // One immutable file inside makes removing the folder fail part-way. The folder itself carries
  // no flag, so it can still be renamed.
  testing::run_in(dest / "a.txt", "chattr +i locked.txt");
  const Json reply = copy({{id_of("a.txt")},
                           local(dest.string()),
                           ConflictResolutions{{at("a.txt"), ConflictResolution::kReplace}}});
  // The flag is cleared for everything below dest because the folder may have another name by now.
  // Without this the temporary folder could not be removed.
  testing::run_in(dest, "chattr -R -i .");
  EXPECT_EQ(reply["type"], "success") << reply.dump();
  EXPECT_EQ(read_file(dest / "a.txt"), "a.txt");
  EXPECT_EQ(read_file(at("a.txt")), "a.txt");
}

// Staging folders of a process that was killed go with the next transfer into their folder;
// those of a running process and a user's folder of a like name stay.
TEST_F(FileOperationsTest, ATransferIntoAFolderRemovesStagingLeftByEndedProcessesOnly) {
  const fs::path docs = at("docs");
  // Both staging folders are made by this running process, so both would count as live until the
  // owner of the first is rewritten below.
  auto abandoned = platform::make_staging_folder(docs / "x");
  auto live = platform::make_staging_folder(docs / "y");
  ASSERT_TRUE(abandoned && live);
  write_file(*abandoned / "copy", "half a copy");
  // A child that has run and been waited for supplies a process id that was real and has ended.
  testing::ChildProcess ended({"true"});
  ASSERT_EQ(ended.wait(10s), 0);
  // The owner file holds three fields separated by spaces: boot, process id and start. They are
  // read back so that a valid record can be written with one field changed.
  std::istringstream owner(read_file(*abandoned / ".kendrivel-owner"));
  std::string boot, pid, start;
  ASSERT_TRUE(owner >> boot >> pid >> start);
  // The boot and start fields are kept and just the process id is swapped, so the folder must be
  // recognised as abandoned by its process and not by an earlier boot. The temporary stream is
  // closed at the end of the statement, before the copy reads the file.
  std::ofstream(*abandoned / ".kendrivel-owner", std::ios::trunc)
      << boot << ' ' << ended.pid() << ' ' << start;
  // A user's folder whose name begins like a staging folder but which has no owner file. The name
  // alone must not be a reason to remove it.
  write_file(docs / ".kendrivel-mine00/notes.txt", "mine");

  EXPECT_EQ(copy({{id_of("a.txt")}, local(docs.string())})["type"], "success");
  EXPECT_FALSE(fs::exists(*abandoned));
  EXPECT_TRUE(fs::exists(*live / ".kendrivel-owner"));
  EXPECT_EQ(read_file(docs / ".kendrivel-mine00/notes.txt"), "mine");
  // The transfer rightly left this one, so the test removes it itself.
  fs::remove_all(*live);
}

TEST_F(FileOperationsTest, CopiesAreCataloguedAndReplaceOnlyOnceComplete) {
  const FileTransfer args{{id_of("a.txt")}, local(at("inbox"))};
  // No resolutions are given and inbox has an a.txt, so the copy stops and asks.
  EXPECT_EQ(copy(args)["type"], "conflicts");
  FileTransfer replace = args;
  replace.resolutions = ConflictResolutions{{at("a.txt"), ConflictResolution::kReplace}};
  EXPECT_EQ(copy(replace), (Json{{"type", "success"},
                                  {"filesProcessed", 1},
                                  {"newFileIds", {id_of("inbox/a.txt")}}}));
  // The replaced file had the text inbox/a.txt, so this content shows that the new copy took its
  // place.
  EXPECT_EQ(read_file(at("inbox/a.txt")), "a.txt");
  EXPECT_EQ(copy({{id_of("b.txt")}, local(at("docs"))})["type"], "success");
  EXPECT_EQ(read_file(at("b.txt")), "b.txt");
  expect_rows_match_disk();

  // A file copied into its own folder with replace is left alone.
  const FileTransfer itself{{id_of("b.txt")},
                            local(root.string()),
                            ConflictResolutions{{at("b.txt"), ConflictResolution::kReplace}}};
  // Source and destination are one file here, so replacing would begin by giving up the only copy.
  // Nothing is counted as processed.
  EXPECT_EQ(copy(itself)["filesProcessed"], 0);
  EXPECT_EQ(read_file(at("b.txt")), "b.txt");
}

// A second path to the inbox, through a link or a bind mount: what lands there lands on itself.
TEST_F(FileOperationsTest, TransfersOntoThemselvesThroughAnotherPathChangeNothing) {
  // The bind mount may be refused where the tests run, so it is optional here. The link always
  // takes part.
  testing::BindMount bound(at("inbox"), base / "bound");
  fs::create_directory_symlink(at("inbox"), base / "linked");
  std::vector<fs::path> second_paths{base / "linked"};
  if (bound.mounted()) second_paths.push_back(bound.path());
  // Builds the answer "replace" for one item, the riskiest one when the source and the destination
  // are the same file.
  const auto replacing = [&](std::string_view relative) {
    return ConflictResolutions{{at(relative), ConflictResolution::kReplace}};
  };
  // The expected reply of a transfer that had nothing to do: success with no files processed, and
  // not an error.
  const Json nothing{{"type", "success"}, {"filesProcessed", 0}, {"newFileIds", Json::array()}};
  for (const fs::path& inbox : second_paths) {
    SCOPED_TRACE(inbox.string());
    // The move is confirmed in advance because the second path does not lie under Tree by its
    // text. Without that, the confirmation error could hide the case under test.
    const FileTransfer file{
        {id_of("inbox/a.txt")}, local(inbox.string()), replacing("inbox/a.txt"), true};
    EXPECT_EQ(move(file), nothing);
    EXPECT_EQ(copy(file), nothing);

    // sub goes into the folder that already holds it, reached by the other path, so its
    // destination is the folder itself.
    FolderTransfer sub = folder_to(at("inbox/sub"), inbox.string());
    sub.resolutions = replacing("inbox/sub");
    EXPECT_EQ(json_of(move_folder_to(sub, *events, db(), stores, lock)), nothing);
    EXPECT_EQ(json_of(copy_folder_to(sub, *events, db(), stores, lock)), nothing);

    // The destination is inbox/sub spelled through the link or the mount. The two strings share no
    // prefix that gives this away, so the check has to compare the real folders.
    const FolderTransfer into_itself = folder_to(at("inbox"), (inbox / "sub").string());
    EXPECT_EQ(json_of(move_folder_to(into_itself, *events, db(), stores, lock)),
              (Json{{"type", "error"}, {"message", "Cannot move a folder into itself"}}));
    EXPECT_EQ(json_of(copy_folder_to(into_itself, *events, db(), stores, lock)),
              (Json{{"type", "error"}, {"message", "Cannot copy a folder into itself"}}));

    EXPECT_EQ(read_file(at("inbox/a.txt")), "inbox/a.txt");
    EXPECT_EQ(read_file(at("inbox/sub/n.txt")), "inbox/sub/n.txt");
    // A folder copied into itself would have left an inbox inside sub.
    EXPECT_FALSE(fs::exists(at("inbox/sub/inbox")));
  }
  expect_rows_match_disk();
  // The check stands at the end so that the link is tested even where mounting is refused.
  REQUIRE_CAPABILITY(bound.mounted()) << "cannot bind-mount here: only the link was tried";
}

TEST_F(FileOperationsTest, TransfersToADestinationRunLocallyAndRefuseRemoteOnes) {
  const int64_t b = id_of("b.txt");
  // The copy leaves b.txt in place, so the move after it can still take the same id.
  EXPECT_EQ(copy({{b}, local(at("docs"))})["type"], "success");
  EXPECT_EQ(read_file(at("docs/b.txt")), "b.txt");
  EXPECT_EQ(move({{b}, local(at("inbox"))})["type"], "success");
  EXPECT_EQ(id_of("inbox/b.txt"), b);
  EXPECT_FALSE(fs::exists(at("b.txt")));

  // Without the network connectors a network folder is out of reach, and nothing is touched.
  const int64_t share = catalogue.add_remote_source("network", "Share", "webdav://nas");
  const Destination network{Destination::Network{static_cast<uint64_t>(share), "/"}};
  EXPECT_EQ(
      copy({{b}, network}),
      (Json{{"type", "error"}, {"message", "Network sources cannot be reached by this transfer"}}));
  EXPECT_TRUE(fs::exists(at("inbox/b.txt")));
  expect_rows_match_disk();
}

TEST_F(FileOperationsTest, FoldersMoveAndCopyWithTheirRows) {
  const int64_t n = id_of("inbox/sub/n.txt");
  // inbox has two files, a.txt and sub/n.txt, yet the reply says 1: a folder transfer counts the
  // folder as one unit. The list of new ids stays empty.
  EXPECT_EQ(
      json_of(move_folder_to(folder_to(at("inbox"), at("docs")), *events, db(), stores, lock)),
      (Json{{"type", "success"}, {"filesProcessed", 1}, {"newFileIds", Json::array()}}));
  // The row two levels down must have the new path under its old id, which shows that the whole
  // subtree was rewritten.
  EXPECT_EQ(id_of("docs/inbox/sub/n.txt"), n);
  EXPECT_EQ(folder_rows(at("docs/inbox/sub")), 1);
  EXPECT_EQ(folder_rows(at("inbox")), 0);
  expect_rows_match_disk();

  // The folder is copied into the parent it already lies in, so its name is sure to be taken.
  FolderTransfer again = folder_to(at("docs/inbox"), at("docs"));
  EXPECT_EQ(json_of(copy_folder_to(again, *events, db(), stores, lock)),
            (Json{{"type", "error"}, {"message", "Folder 'inbox' already exists at destination"}}));
  // An empty set of answers differs from none at all. Unset resolutions give a plain error, an
  // empty set gives the list of conflicts to answer, and an answer for the folder lets the copy
  // run.
  again.resolutions = ConflictResolutions{};
  const Json conflicts = json_of(copy_folder_to(again, *events, db(), stores, lock));
  ASSERT_EQ(conflicts["type"], "conflicts");
  // The folder in the way is the source itself, and replacing it is not offered.
  EXPECT_EQ(conflicts["conflicts"][0]["canReplace"], false);
  EXPECT_EQ(conflicts["conflicts"][0]["isFolder"], true);
  again.resolutions = ConflictResolutions{{at("docs/inbox"), ConflictResolution::kKeepBoth}};
  EXPECT_EQ(json_of(copy_folder_to(again, *events, db(), stores, lock))["type"], "success");
  EXPECT_EQ(read_file(at("docs/inbox (2)/sub/n.txt")), "inbox/sub/n.txt");
  expect_rows_match_disk();

  struct Case {
    bool move;
    std::string folder;
    std::string into;
    std::string message;
  };
  // The first two cases put docs into its own subfolder. In the third, a source root is refused
  // although its destination also lies inside it, so the answer about sources comes first.
  const Case refusals[] = {
      {true, at("docs"), at("docs/inbox"), "Cannot move a folder into itself"},
      {false, at("docs"), at("docs/inbox"), "Cannot copy a folder into itself"},
      {true, root.string(), at("docs"),
       "\"Tree\" is one of your Sources. Kendrivel won't move it — to stop using it, remove it "
       "under Sources."},
  };
  for (const Case& c : refusals) {
    const FolderTransfer transfer = folder_to(c.folder, c.into);
    const auto reply = c.move ? move_folder_to(transfer, *events, db(), stores, lock)
                              : copy_folder_to(transfer, *events, db(), stores, lock);
    EXPECT_EQ(json_of(reply), (Json{{"type", "error"}, {"message", c.message}}))
        << c.move << " " << c.folder;
  }
}

TEST_F(FileOperationsTest, AFolderMovedOntoAnotherMergesAndKeepsTagsAndLabels) {
  // Prepares a destination with one file that clashes and one that does not. They are copied in
  // through the operation and not written directly, so that both have catalogue rows when the move
  // meets them.
  write_file(base / "theirs/a.txt", "older");
  write_file(base / "theirs/mine.txt", "mine");
  EXPECT_EQ(json_of(create_folder(at("docs"), "inbox", db(), lock))["type"], "success");
  EXPECT_EQ(
      json_of(copy_outside_items(
          {(base / "theirs/a.txt").string(), (base / "theirs/mine.txt").string()},
          local(at("docs/inbox")), store::Replace::kYes, *events, db(), stores, lock))["type"],
      "success");
  const int64_t a = id_of("inbox/a.txt");
  const int64_t n = id_of("inbox/sub/n.txt");
  const int64_t mine = id_of("docs/inbox/mine.txt");
  // id_of gives -1 for a missing row, and the comparison near the end would then pass as -1
  // against -1. This makes sure that there is a row to keep.
  ASSERT_GT(mine, 0);
  const Json tag = ok("create_tag", {{"name", "keep"}});
  ok("apply_tags", {{"fileIds", {a, n}}, {"tagIds", {tag["id"]}}});
  const Json label = ok("create_color_label", {{"name", "Red"}, {"colorKey", "red"}});
  ok("set_file_color_label", {{"fileIds", {a}}, {"labelId", label["id"]}});

  FolderTransfer args = folder_to(at("inbox"), at("docs"));
  // For a folder, replace means merge: files of the same name are replaced and the others stay.
  args.resolutions = ConflictResolutions{{at("inbox"), ConflictResolution::kReplace}};
  EXPECT_EQ(json_of(move_folder_to(args, *events, db(), stores, lock))["type"], "success");
  EXPECT_FALSE(fs::exists(at("inbox")));
  EXPECT_EQ(read_file(at("docs/inbox/a.txt")), "inbox/a.txt");
  EXPECT_EQ(read_file(at("docs/inbox/mine.txt")), "mine");
  // The clashing path had a row of its own. After the merge it must belong to the moved file, as
  // the tags and the label hang on that id.
  EXPECT_EQ(id_of("docs/inbox/a.txt"), a);
  EXPECT_EQ(id_of("docs/inbox/sub/n.txt"), n);
  EXPECT_EQ(id_of("docs/inbox/mine.txt"), mine);
  // One tag on each of two files makes two rows, so the tag of the nested file is checked as well.
  EXPECT_EQ(catalogue.scalar("SELECT COUNT(*) FROM file_tags WHERE file_id IN (?1, ?2)", a, n), 2);
  EXPECT_EQ(catalogue.scalar("SELECT color_label_id FROM file_color_labels WHERE file_id = ?1", a),
            label["id"].get<int64_t>());
  // The subfolder must be listed at its new place, and neither of the old folder rows may remain.
  EXPECT_EQ(folder_rows(at("docs/inbox/sub")), 1);
  EXPECT_EQ(folder_rows(at("inbox")), 0);
  EXPECT_EQ(folder_rows(at("inbox/sub")), 0);
  expect_rows_match_disk();
}

TEST_F(FileOperationsTest, AFolderMovedToAnotherVolumeKeepsItsRowsInTheSourceThere) {
  // /dev/shm is normally a file system of its own, so the move cannot be a rename and has to copy
  // and then remove.
  testing::TempDir other(fs::path("/dev/shm"));
  const fs::path elsewhere = fs::canonical(other.path()) / "Elsewhere";
  fs::create_directories(elsewhere);
  const Json added = ok("add_local_source", {{"path", elsewhere.string()}});
  ASSERT_EQ(added["type"], "success") << added.dump();
  const int64_t second = added["source"]["id"];
  // The second source is indexed in the background like the first, and the move needs it in place.
  // The filter on the id keeps an event of the first source from ending the wait early.
  ASSERT_TRUE(events->wait_for(
      "source-counts-changed", [&](const Json& p) { return p["sourceId"] == second; }, 20s));
  const int64_t n = id_of("inbox/sub/n.txt");
  const Json tag = ok("create_tag", {{"name", "keep"}});
  ok("apply_tags", {{"fileIds", {n}}, {"tagIds", {tag["id"]}}});

  EXPECT_EQ(json_of(move_folder_to(folder_to(at("inbox"), elsewhere.string()), *events, db(),
                                   stores, lock)),
            (Json{{"type", "success"}, {"filesProcessed", 1}, {"newFileIds", Json::array()}}));
  EXPECT_FALSE(fs::exists(at("inbox")));
  EXPECT_EQ(read_file(elsewhere / "inbox/sub/n.txt"), "inbox/sub/n.txt");
  const std::string moved = (elsewhere / "inbox/sub/n.txt").string();
  // The same row must now belong to the second source, under its new path.
  EXPECT_EQ(catalogue.scalar("SELECT source_id FROM files WHERE id = ?1 AND path = ?2", n, moved),
            second);
  EXPECT_EQ(catalogue.scalar("SELECT COUNT(*) FROM file_tags WHERE file_id = ?1", n), 1);
  // The second source was empty, so its count is the two files of inbox: a.txt and sub/n.txt.
  EXPECT_EQ(catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", second), 2);
  // This compares the first source alone; the second was checked by the two queries above.
  expect_rows_match_disk();
}

TEST_F(FileOperationsTest, AFolderMovedToAnotherVolumeLeavesWhatALinkInsideItPointsTo) {
  write_file(base / "precious/keep.txt", "keep");
  // A move across volumes ends by removing the source tree. The link to a folder must be removed
  // as a link, because following it would delete keep.txt outside the tree.
  fs::create_directory_symlink(base / "precious", root / "inbox/sub/link");
  testing::TempDir other(fs::path("/dev/shm"));
  const Json reply = json_of(
      move_folder_to(folder_to(at("inbox"), other.path().string()), *events, db(), stores, lock));
  ASSERT_EQ(reply["type"], "success") << reply.dump();
  EXPECT_FALSE(fs::exists(at("inbox")));
  EXPECT_EQ(read_file(other.path() / "inbox/sub/n.txt"), "inbox/sub/n.txt");
  EXPECT_EQ(read_file(base / "precious/keep.txt"), "keep");
  expect_rows_match_disk();
}

TEST_F(FileOperationsTest, AFolderMoveOntoAFullVolumeKeepsTheWholeSource) {
  testing::SmallVolume full(base / "full");
  REQUIRE_CAPABILITY(full.mounted()) << "cannot mount a tmpfs here";
  // Made large enough that the folder cannot fit on the small volume, so the copy fails for lack
  // of space.
  write_file(root / "inbox/big.bin", std::string(96 * 1024, 'x'));
  const Json reply = json_of(
      move_folder_to(folder_to(at("inbox"), full.path().string()), *events, db(), stores, lock));
  EXPECT_NE(reply["type"], "success") << reply.dump();
  EXPECT_NE(reply.dump().find("No space left on device"), std::string::npos) << reply.dump();
  // The small files may have been copied before the large one failed, so each is read back to show
  // that no source file is removed until the whole folder has arrived.
  EXPECT_EQ(read_file(at("inbox/a.txt")), "inbox/a.txt");
  EXPECT_EQ(read_file(at("inbox/sub/n.txt")), "inbox/sub/n.txt");
  EXPECT_EQ(fs::file_size(at("inbox/big.bin")), 96u * 1024);
  // The unfinished folder must not be left under its final name.
  EXPECT_FALSE(fs::exists(full.path() / "inbox"));
}

TEST_F(FileOperationsTest, OutsideFilesAreCopiedInAndCatalogued) {
  // The missing item comes first, which shows that a failure at the start does not keep the file
  // and the folder after it from being copied.
  const Json reply = json_of(
      copy_outside_items({(base / "missing").string(), (base / "outside/ext.txt").string(),
                          (base / "outside/pack").string()},
                         local(at("docs")), store::Replace::kYes, *events, db(), stores, lock));
  EXPECT_EQ(
      reply,
      (Json{{"type", "partial_success"},
            {"filesProcessed", 2},
            {"failed", {{{"path", (base / "missing").string()}, {"error", "File not found"}}}},
            {"newFileIds", Json::array()}}));
  // The failed item takes no step, so ext.txt is number 1 and the folder pack, with its contents,
  // is number 2.
  EXPECT_EQ(progress_trail(),
            (std::vector<std::string>{"in_progress:0/3", "in_progress:1/3:ext.txt",
                                      "in_progress:2/3:pack", "completed:2/3", "counts"}));
  EXPECT_EQ(read_file(at("docs/pack/p1.txt")), "p1");
  expect_rows_match_disk();
  events->clear();
  // When no item arrives the reply is an error whose message joins the path and the reason, and
  // not a partial success with an empty result.
  EXPECT_EQ(json_of(copy_outside_items({(base / "gone").string()}, local(at("docs")),
                                       store::Replace::kYes, *events, db(), stores, lock)),
            (Json{{"type", "error"},
                  {"message", "All files failed to copy: " + (base / "gone").string() +
                                  ": File not found"}}));
  // The walk over the items ended, though none of them arrived.
  EXPECT_EQ(progress_trail(),
            (std::vector<std::string>{"in_progress:0/1", "completed:0/1", "counts"}));
}

}  // namespace
}  // namespace kendrivel::operations

namespace kendrivel::operations {
namespace {

// Cancels the operation by the id of its first progress event, as the progress card's Cancel
// does, before any of its items has moved.
class CancelAtStart final : public EventSink {
 public:
  // Both are held by reference, so the sink and the lock manager must outlive this object.
  CancelAtStart(EventSink& inner, const LockManager& lock) : inner_(inner), lock_(lock) {}
  // The event is passed on before the cancel, so the recording sink still sees the first progress
  // event. The name is tested before the status because other events need not have that field.
  void emit(std::string_view name, const Json& payload) override {
    inner_.emit(name, payload);
    if (name == "file-operation-progress" && payload["status"] == "in_progress" && !cancelled_) {
      // Stores whether the cancel was accepted. If it was not, the next in_progress event tries
      // again; once it was, later events are just passed on.
      cancelled_ = lock_.operations().cancel(payload["operationId"].get<std::string>());
    }
  }

 private:
  EventSink& inner_;
  const LockManager& lock_;
  bool cancelled_ = false;
};

// A cancel seen before the first item stops the batch and the folder walk alike: nothing moves,
// a move keeps its sources, and the reply and the last event say cancelled.
TEST_F(FileOperationsTest, ACancelledLocalTransferMovesNothing) {
  CancelAtStart cancelling(*events, lock);
  // The move is confirmed in advance, so nothing but the cancel can stop it.
  const Json files =
      json_of(move_files({{id_of("a.txt"), id_of("b.txt")}, local(at("docs")), std::nullopt, true},
                         cancelling, db(), stores, lock));
  // The failed list is present though empty: the files were not tried, so they do not count as
  // failures.
  EXPECT_EQ(files, (Json{{"type", "cancelled"},
                         {"filesProcessed", 0},
                         {"failed", Json::array()},
                         {"newFileIds", Json::array()}}));
  EXPECT_EQ(read_file(at("a.txt")), "a.txt");
  EXPECT_FALSE(fs::exists(at("docs/a.txt")));
  EXPECT_EQ(events->payloads_of("file-operation-progress").back()["status"], "cancelled");

  // A fresh object is needed, as the first one has already cancelled once and would let the copy
  // run.
  CancelAtStart cancelling_walk(*events, lock);
  const Json folder = json_of(
      copy_folder_to(folder_to(at("docs"), at("inbox")), cancelling_walk, db(), stores, lock));
  EXPECT_EQ(folder["type"], "cancelled") << folder.dump();
  EXPECT_FALSE(fs::exists(at("inbox/docs")));
  // Looks for the application's name in what is left in inbox, so a staging folder that outlived
  // the cancelled copy is found.
  for (const auto& entry : fs::directory_iterator(at("inbox"))) {
    EXPECT_EQ(entry.path().filename().string().find("kendrivel"), std::string::npos)
        << entry.path();
  }
  EXPECT_EQ(events->payloads_of("file-operation-progress").back()["status"], "cancelled");
}

// Resident memory of this process in KiB, read from the line beginning VmRSS. The first six
// characters are the label; stol then skips the blanks and stops at the unit, so "VmRSS:  5120 kB"
// gives 5120. Without such a line the result is -1.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A batch that names one file 200,000 times costs what one file costs: it is copied once, its
// card counts one unit, and the memory the call took is given back (figures printed, not
// asserted).
TEST_F(FileOperationsTest, OneFileNamedTwoHundredThousandTimesIsCopiedOnce) {
  // The round brackets matter: they make 200,000 equal elements, where braces would make a list of
  // two numbers.
  const std::vector<int64_t> ids(200'000, id_of("a.txt"));
  const long before = resident_kib();
  // The steady clock does not jump when the system time is set, so the printed duration is
  // meaningful.
  const auto started = std::chrono::steady_clock::now();
  const Json reply = copy({ids, local(at("docs"))});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  const long after = resident_kib();
  std::printf("200000 ids of one local file: %lld ms, RSS %ld KiB before, %ld KiB after\n",
              static_cast<long long>(took.count()), before, after);
  EXPECT_EQ(reply["type"], "success") << reply.dump();
  EXPECT_EQ(reply["filesProcessed"], 1);
  // Repeats must not come back as repeated ids, since one copy made one new row.
  EXPECT_EQ(reply["newFileIds"].size(), 1u);
  EXPECT_EQ(read_file(at("docs/a.txt")), "a.txt");
  // The total is already 1 in the first event, so repeats are dropped before the units are counted
  // and not skipped one by one during the walk.
  EXPECT_EQ(progress_trail(), (std::vector<std::string>{"in_progress:0/1", "in_progress:1/1:a.txt",
                                                        "completed:1/1", "counts"}));
}

}  // namespace
}  // namespace kendrivel::operations
