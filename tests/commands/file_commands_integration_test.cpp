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
  static Json error(std::string_view message) { return {{"type", "error"}, {"message", message}}; }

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
      {"copy_files_to",
       {{"fileIds", {a}}, {"destination", network}},
       error("File transfers to network sources are not available yet")},
      {"copy_folder_to", folder, error("Folder 'inbox' already exists at destination")},
      {"copy_folder_to", folder_asked, {{"type", "conflicts"}}},
      {"move_folder_to", folder_into_itself, error("Cannot move a folder into itself")},
  };
  for (const Case& c : cases) {
    Json reply = ok(c.command, c.arguments);
    if (c.reply.size() == 1) reply = {{"type", reply["type"]}};
    EXPECT_EQ(reply, c.reply) << c.command << " " << c.arguments.dump();
  }
  EXPECT_TRUE(fs::exists(root / "a.txt"));

  EXPECT_EQ(ok("move_files",
               {{"fileIds", {a}}, {"destinationPath", outside}, {"crossSourceConfirmed", true}}),
            (Json{{"type", "success"}, {"filesProcessed", 1}, {"newFileIds", Json::array()}}));
  EXPECT_EQ(read_file(base / "outside/a.txt"), "a");
}

TEST_F(FileCommandsTest, ThePlaceholdersOnlyAnswer) {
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
