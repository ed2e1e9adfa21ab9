// The source commands called through the dispatcher with JSON, on a real catalogue file and
// real folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "runtime/dispatcher.h"
#include "support/catalogue.h"
#include "support/command_call.h"

namespace kendrivel::commands {
namespace {

namespace fs = std::filesystem;
using testing::call_command;
using testing::reply_text;

// Works on a small tree of real folders below a temporary one, because the path checks look at the
// file system as well as at the catalogue. The tests register the folders they need as sources
// themselves.
class SourceCommandsTest : public ::testing::Test {
 protected:
  // The root is made canonical so that a symbolic link in the temporary path can't make the paths
  // given to the commands differ from the ones on disk.
  SourceCommandsTest() : root(fs::canonical(files.path()).string()) {
    fs::create_directories(fs::path(root) / "data/photos/2024");
    fs::create_directories(fs::path(root) / "data/music");
    testing::write_file(fs::path(root) / "data/notes.txt", "x");
  }

  std::string at(std::string_view relative) const { return fmt::format("{}/{}", root, relative); }

  // Each outcome of the path check, also a bad one, is expected as a successful reply whose `type`
  // field names the result; a failed command fails the test here.
  Json check(const std::string& path) {
    auto reply = call_command(dispatcher, "check_source_path", {{"path", path}});
    EXPECT_TRUE(reply) << reply_text(reply);
    return reply ? *reply : Json();
  }

  testing::TestCatalogue catalogue;
  testing::TempDir files;
  // Initialised from `files`, so it must stay declared below it.
  std::string root;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  runtime::CommandDispatcher dispatcher{AppState{catalogue.db(), events}, 4};
};

TEST_F(SourceCommandsTest, CheckSourcePathAnswersEachResult) {
  const int64_t photos = catalogue.add_local_source("Photos", at("data/photos"));
  auto listed = call_command(dispatcher, "list_sources");
  ASSERT_TRUE(listed);
  // The overlap reply is expected to embed the source just as `list_sources` gives it, so that
  // answer serves as the expected value. With one source registered it is the first element.
  const Json photos_json = (*listed)[0];

  EXPECT_EQ(check(at("data/music")), (Json{{"type", "valid"}}));
  // The trailing slash does not hide the match with the registered folder, but the reply repeats
  // the path as it was sent.
  EXPECT_EQ(check(at("data/photos/")),
            (Json{{"type", "alreadyExists"}, {"path", at("data/photos/")}}));
  // The overlap is named from the new path's side: a folder inside the source is a "child", and
  // the folder that holds the source is a "parent".
  EXPECT_EQ(check(at("data/photos/2024")), (Json{{"type", "pathOverlap"},
                                                 {"new_path", at("data/photos/2024")},
                                                 {"existing_source", photos_json},
                                                 {"overlap_type", "child"}}));
  EXPECT_EQ(check(at("data"))["overlap_type"], "parent");
  EXPECT_EQ(check(at("data/notes.txt")),
            (Json{{"type", "notADirectory"}, {"path", at("data/notes.txt")}}));
  EXPECT_EQ(check("/"), (Json{{"type", "systemRootBlocked"}, {"path", "/"}}));
  // A missing path is an answer of type "error" inside a successful reply, not a failed command.
  EXPECT_EQ(check(at("gone")),
            (Json{{"type", "error"}, {"message", "Path does not exist: " + at("gone")}}));
  EXPECT_EQ(photos_json["id"], photos);

  // A doubled slash still counts as the root of the drive.
  EXPECT_EQ(reply_text(call_command(dispatcher, "is_system_drive_root", {{"path", "//"}})),
            "<ok> true");
  EXPECT_EQ(reply_text(call_command(dispatcher, "is_system_drive_root", {{"path", root}})),
            "<ok> false");
  // A missing argument does fail the command itself, before any path is looked at.
  EXPECT_EQ(reply_text(call_command(dispatcher, "check_source_path", Json::object())),
            "invalid args `path` for command `check_source_path`: command check_source_path "
            "missing required key path");
}

TEST_F(SourceCommandsTest, RenameListAndUserMetadata) {
  // Added in the opposite order to their names, so a list in order of ids would not pass the check
  // below.
  const int64_t b = catalogue.add_local_source("b", at("data/music"));
  const int64_t a = catalogue.add_local_source("A", at("data/photos"));

  // The name is trimmed before it is stored.
  auto renamed = call_command(dispatcher, "rename_source", {{"id", b}, {"name", "  Beats  "}});
  ASSERT_TRUE(renamed) << reply_text(renamed);
  EXPECT_EQ((*renamed)["name"], "Beats");
  EXPECT_EQ((*renamed)["type"], "local");
  // A name of white space alone counts as empty after trimming, 101 characters are one over the
  // limit, and the last case has a good name but an unknown id.
  for (const auto& [args, error] : std::vector<std::pair<Json, std::string>>{
           {{{"id", b}, {"name", "\t "}}, "Source name cannot be empty"},
           {{{"id", b}, {"name", std::string(101, 'n')}}, "Name too long: max 100 characters"},
           {{{"id", 999}, {"name", "x"}}, "Source not found"}}) {
    EXPECT_EQ(reply_text(call_command(dispatcher, "rename_source", args)), error);
  }

  auto listed = call_command(dispatcher, "list_sources");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["id"], a);  // "A" before "Beats", without regard to case
  EXPECT_EQ((*listed)[1]["name"], "Beats");

  EXPECT_EQ(reply_text(call_command(dispatcher, "source_has_user_metadata", {{"id", a}})),
            "<ok> false");
  const int64_t file = catalogue.add_file(a, at("data/photos/p.jpg"));
  // Takes the label with the smallest id from those the catalogue already has. One label on one
  // file is enough to turn the answer from false to true.
  catalogue.exec(
      "INSERT INTO file_color_labels (file_id, color_label_id, created_at) "
      "SELECT ?1, min(id), 0 FROM color_labels",
      file);
  EXPECT_EQ(reply_text(call_command(dispatcher, "source_has_user_metadata", {{"id", a}})),
            "<ok> true");
}

// CI runs as root, for whom every folder can be listed: the command runs again in a child
// process that has dropped its privileges.
TEST(SourceCommandsUnprivileged, UnlistableFolderIsPermissionDenied) {
  // The variable is set just for the child process, which takes this branch, checks the folder and
  // returns before it could start another child.
  if (const char* locked = std::getenv("KENDRIVEL_TEST_LOCKED_FOLDER")) {
    testing::TestCatalogue catalogue;
    runtime::CommandDispatcher dispatcher{AppState{catalogue.db()}, 1};
    EXPECT_EQ(*call_command(dispatcher, "check_source_path", {{"path", locked}}),
              (Json{{"type", "permissionDenied"}, {"path", locked}}));
    return;
  }
  testing::TempDir dir;
  // Opens the temporary folder to other users; otherwise the child could fail on the way to the
  // locked folder and not on listing it.
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path locked = dir.path() / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms(0311));  // traversable, not listable
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The child is this same test binary, filtered down to this one test. Running as root it goes
  // through setpriv to change user and drop the extra groups; any other user is already bound by
  // the folder's permissions, so that part stays empty.
  const std::string command = fmt::format(
      "KENDRIVEL_TEST_LOCKED_FOLDER='{}' {} '{}' --gtest_filter=SourceCommandsUnprivileged.* "
      ">/dev/null 2>&1",
      locked.string(), geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "",
      self);
  // A gtest program exits with a non-zero status when a check fails, and this is how the child's
  // result gets back here. Its output is thrown away, so the message shows the command to run by
  // hand.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace kendrivel::commands
