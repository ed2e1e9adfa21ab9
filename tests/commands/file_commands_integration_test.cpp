// The file-operation commands called through the dispatcher: each hands the arguments it read to
// its operation (the operations themselves are tested in tests/operations/), and the two
// placeholders of the conflict dialogue only answer.
#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/dispatcher.h"
#include "support/catalogue.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

namespace kendrivel::commands {
namespace {

namespace fs = std::filesystem;
using testing::call_ok;
using testing::read_file;
using testing::write_file;

// Lays out Tree, which is registered as a source, and beside it outside, which is not, so a move
// there leaves the source. An a.txt exists both in Tree and in Tree/inbox, which makes a transfer
// into inbox collide by name; only the one in Tree is added to the catalogue.
class FileCommandsTest : public ::testing::Test {
 protected:
  FileCommandsTest() : base(fs::canonical(folder.path())), root(base / "Tree") {
    write_file(root / "a.txt", "a");
    write_file(root / "inbox/a.txt", "inbox a");
    fs::create_directories(base / "outside");
    source = catalogue.add_local_source("Tree", root.string());
    a = catalogue.add_file(source, (root / "a.txt").string());
  }

  Json ok(std::string_view command, Json arguments) {
    return call_ok(dispatcher, command, std::move(arguments));
  }
  // The reply of an operation that refuses its work. It arrives as a successful call whose type is
  // error, which is why such cases pass through ok(); arguments refused before the operation
  // starts come back as a failed call instead.
  static Json error(std::string_view message) { return {{"type", "error"}, {"message", message}}; }

  // The order of the members matters: base is computed from folder, root from base, and the
  // dispatcher is built from catalogue, so each stands after what it uses.
  testing::TestCatalogue catalogue;
  testing::TempDir folder;
  fs::path base;
  fs::path root;
  int64_t source = 0;
  int64_t a = 0;
  runtime::CommandDispatcher dispatcher{AppState{catalogue.db()}, 2};
};

TEST_F(FileCommandsTest, TransfersHandOnTheirDestinationAnswersAndConfirmation) {
  const std::string outside = (base / "outside").string();
  const Json network = {{"type", "network"}, {"sourceId", 7}, {"folderPath", "/"}};
  const Json folder = {{"folderPath", (root / "inbox").string()},
                       {"sourceId", source},
                       {"destination", {{"type", "local"}, {"path", root.string()}}},
                       {"isCloud", false}};
  // The same copy with an empty set of answers. Without conflictResolutions the existing inbox
  // gives an error, with an empty object it gives the conflicts, so the two cases show that the
  // command keeps absent and empty apart.
  Json folder_asked = folder;
  folder_asked["conflictResolutions"] = Json::object();
  Json folder_into_itself = folder;
  folder_into_itself["destination"]["path"] = (root / "inbox").string();
  struct Case {
    const char* command;
    Json arguments;
    Json reply;
  };
  const Case cases[] = {
      {"move_files",
       {{"fileIds", {a}}, {"destinationPath", outside}},
       error("Cross-source move requires confirmation")},
      {"move_files_to",
       {{"fileIds", {a}}, {"destination", {{"type", "local"}, {"path", outside}}}},
       error("Cross-source move requires confirmation")},
      {"copy_files",
       {{"fileIds", {a}}, {"destinationPath", (root / "inbox").string()}},
       {{"type", "conflicts"}}},
      {"copy_files_to", {{"fileIds", {a}}, {"destination", network}}, error("Source not found")},
      {"copy_folder_to", folder, error("Folder 'inbox' already exists at destination")},
      {"copy_folder_to", folder_asked, {{"type", "conflicts"}}},
      {"move_folder_to", folder_into_itself, error("Cannot move a folder into itself")},
  };
  for (const Case& c : cases) {
    Json reply = ok(c.command, c.arguments);
    // An expected reply with a single key stands for its type alone, so the real one is cut down
    // to its type first; {"type": "conflicts"} then matches whatever details come with it. Errors
    // have two keys and are compared whole.
    if (c.reply.size() == 1) reply = {{"type", reply["type"]}};
    EXPECT_EQ(reply, c.reply) << c.command << " " << c.arguments.dump();
  }
  EXPECT_TRUE(fs::exists(root / "a.txt"));

  EXPECT_EQ(ok("move_files",
               {{"fileIds", {a}}, {"destinationPath", outside}, {"crossSourceConfirmed", true}}),
            (Json{{"type", "success"}, {"filesProcessed", 1}, {"newFileIds", Json::array()}}));
  EXPECT_EQ(read_file(base / "outside/a.txt"), "a");
}

// A relative path would be taken from the process's working folder; every argument that names
// the local file system refuses one before the command touches anything.
TEST_F(FileCommandsTest, RelativeLocalPathsAreRefusedBeforeAnythingIsTouched) {
  write_file(base / "victim-folder" / "kept.txt", "kept");
  // With base as the working folder, "victim-folder" would reach the real folder if a command took
  // the relative path. The setting belongs to the whole process, so it is put back after the loop,
  // which uses EXPECT because that goes on after a failure and lets the restoring line be reached.
  const fs::path previous = fs::current_path();
  fs::current_path(base);
  const std::string ext = (base / "outside/ext.txt").string();
  const Json local_to_victim{{"type", "local"}, {"path", "victim-folder"}};
  const std::string inbox = (root / "inbox").string();
  struct Case {
    const char* command;
    Json arguments;
    const char* key;
    const char* value;
  };
  // Each call holds one path that is not absolute, and key names the argument it sits in; for a
  // destination object that is the outer "destination", not "path". delete_folders lists an
  // absolute path first, so the relative one after it must stop the whole call.
  const Case cases[] = {
      {"delete_folder", {{"folderPath", "victim-folder"}}, "folderPath", "victim-folder"},
      {"delete_folders",
       {{"folderPaths", {inbox, "victim-folder"}}},
       "folderPaths",
       "victim-folder"},
      {"create_folder",
       {{"parentPath", "victim-folder"}, {"folderName", "new"}},
       "parentPath",
       "victim-folder"},
      {"copy_external_files",
       {{"sourcePaths", {"outside/ext.txt"}}, {"destinationPath", inbox}},
       "sourcePaths",
       "outside/ext.txt"},
      {"copy_external_files",
       {{"sourcePaths", {ext}}, {"destinationPath", "victim-folder"}},
       "destinationPath",
       "victim-folder"},
      {"upload_external_files",
       {{"sourcePaths", {"outside/ext.txt"}},
        {"accountId", "a"},
        {"folderId", "f"},
        {"folderPath", "/"},
        {"provider", "onedrive"}},
       "sourcePaths",
       "outside/ext.txt"},
      {"move_files",
       {{"fileIds", {a}}, {"destinationPath", "victim-folder"}},
       "destinationPath",
       "victim-folder"},
      {"copy_files",
       {{"fileIds", {a}}, {"destinationPath", "victim-folder"}},
       "destinationPath",
       "victim-folder"},
      {"check_cross_source",
       {{"fileIds", {a}}, {"destinationPath", "victim-folder"}},
       "destinationPath",
       "victim-folder"},
      {"move_files_to",
       {{"fileIds", {a}}, {"destination", local_to_victim}},
       "destination",
       "victim-folder"},
      {"copy_folder_to",
       {{"folderPath", inbox},
        {"sourceId", source},
        {"destination", local_to_victim},
        {"isCloud", false}},
       "destination",
       "victim-folder"},
      {"read_text_file_preview", {{"path", "outside/ext.txt"}}, "path", "outside/ext.txt"},
      {"extract_document_text",
       {{"path", "victim-folder/kept.txt"}},
       "path",
       "victim-folder/kept.txt"},
      {"generate_shell_thumbnail",
       {{"path", "outside/ext.txt"}, {"maxSize", 64}},
       "path",
       "outside/ext.txt"},
      {"cleanup_preview_temp_files",
       {{"paths", {"victim-folder/kept.txt"}}},
       "paths",
       "victim-folder/kept.txt"},
      {"get_bundle_info", {{"bundlePath", "victim-folder"}}, "bundlePath", "victim-folder"},
      {"reveal_in_file_manager", {{"path", ""}}, "path", ""},
  };
  for (const Case& c : cases) {
    // The full text is compared, so a refusal for another reason does not pass. The first case
    // expects "invalid args `folderPath` for command `delete_folder`: Path is not absolute:
    // victim-folder".
    EXPECT_EQ(testing::reply_text(testing::call_command(dispatcher, c.command, c.arguments)),
              fmt::format("invalid args `{}` for command `{}`: Path is not absolute: {}", c.key,
                          c.command, c.value))
        << c.arguments.dump();
  }
  fs::current_path(previous);
  // These look for what the calls would have left behind: "new" from create_folder,
  // victim-folder/a.txt from the moves and copies, and a vanished inbox from delete_folders, whose
  // first path was a valid one.
  EXPECT_EQ(read_file(base / "victim-folder" / "kept.txt"), "kept");
  EXPECT_FALSE(fs::exists(base / "victim-folder" / "new"));
  EXPECT_FALSE(fs::exists(base / "victim-folder" / "a.txt"));
  EXPECT_TRUE(fs::exists(root / "a.txt"));
  EXPECT_TRUE(fs::exists(root / "inbox"));
}

// Conflicts are answered by calling the command again; a cancel of an id that no operation
// runs claims nothing.
TEST_F(FileCommandsTest, ResolveConflictsOnlyAnswersAndACancelOfNoOperationIsNull) {
  // The pairs are built with Json::array because braces alone, {{"a", "skip"}, {"b", "replace"}},
  // would be read as an object with the keys a and b, while the argument is a list of pairs.
  EXPECT_EQ(ok("resolve_conflicts",
               {{"operationId", "op_1"},
                {"resolutions",
                 Json::array({Json::array({"a", "skip"}), Json::array({"b", "replace"})})}}),
            (Json{{"type", "error"},
                  {"message",
                   "Operation conflict resolution not yet implemented. Please retry "
                   "the operation with conflict resolutions."}}));
  EXPECT_EQ(ok("cancel_operation", {{"operationId", "op_1"}}), Json(nullptr));
}

}  // namespace
}  // namespace kendrivel::commands
