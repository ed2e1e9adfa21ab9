// Archives browsed and unpacked, files opened, revealed and shared, through the end-to-end
// bridge of the real executable: archives made by zip, tar and 7z, the real GIO launcher
// finding a recording handler under private XDG folders, and a stand-in FileManager1 service
// on a private session bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "support/archive_fixtures.h"
#include "support/bridge_app.h"
#include "support/bridge_events.h"
#include "support/desktop_peers.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::run_in;
using testing::write_file;
using Events = std::vector<RecordedEvent>;

// Fixture in two stages: SetUp prepares the peers and the scratch files, each test then fills
// root, and only after that calls start(), which launches the application and adds root as a
// source. Files made before start() are therefore there when the source is first read.
class LocalFilesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Symbolic links in the temporary path are resolved first, because the tests compare whole
    // path strings.
    base = fs::canonical(home.path());
    // Only text/plain gets a handler, which leaves a file of an unknown type with nothing to open
    // it.
    handler.emplace(base, std::vector<std::string>{"text/plain"});
    bus.emplace(base / "shown.txt");
    // The space and the accented letter make every path below need proper quoting in shell
    // commands and escaping in file URIs. The folder itself is created by the tests when they
    // write into it.
    root = fs::canonical(folders.path()) / "Holiday é";
    write_file(scratch.path() / "docs" / "report.txt", "report body");
    write_file(scratch.path() / "a.txt", "alpha");
  }

  // Launches the application with the handler's environment and the private bus, then adds root. A
  // failed ASSERT here returns from this helper only, not from the test that called it.
  void start() {
    auto env = handler->env();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
    app.emplace(KENDRIVEL_EXECUTABLE, base, env);
    events.emplace(app->port(), app->token());
    // The event stream must be connected before the source is added, or the count event awaited
    // below could pass unseen.
    ASSERT_TRUE(events->wait_connected(10s));
    const Json added = app->result_of("add_local_source", {{"path", root.string()}});
    ASSERT_EQ(added["type"], "success") << added.dump();
    source_id = added["source"]["id"];
    ASSERT_TRUE(wait_for_event("source-counts-changed", {{"sourceId", source_id}}));
  }

  void TearDown() override {
    // The stream is closed before its server stops. A test that already stopped the application
    // resets app, so it is not stopped twice.
    events.reset();
    if (app) {
      EXPECT_EQ(app->stop(), 0);
    }
  }

  // Compares the event name and only the first key of the payload, so callers pass an object with
  // a single key; further keys would be ignored. The contains check comes first because reading a
  // missing key from a const object is not allowed.
  bool wait_for_event(const std::string& name, const Json& payload) {
    const bool seen = events->wait_until(
        [&](const Events& all) {
          for (const RecordedEvent& e : all) {
            if (e.name == name && e.payload.contains(payload.begin().key()) &&
                e.payload[payload.begin().key()] == payload.begin().value()) {
              return true;
            }
          }
          return false;
        },
        30s);
    EXPECT_TRUE(seen) << name << " " << payload.dump() << "\n" << events->dump();
    return seen;
  }

  // The catalogue id of a top-level file of the source, by its name.
  int64_t id_of(const std::string& name) {
    // Reads one page of at most 100 files, so a source with more could hide the one sought. An
    // unknown name records a failure and gives -1, and the test goes on.
    const Json files =
        app->result_of("get_files", {{"sourceId", source_id}, {"limit", 100}, {"offset", 0}});
    for (const Json& file : files) {
      if (file["name"] == name) return file["id"];
    }
    ADD_FAILURE() << "no file " << name << " in " << files.dump();
    return -1;
  }

  // Gives the result of a command that succeeded or the error of one that did not, so tests can
  // compare refusal texts directly.
  Json reply(const std::string& command, const Json& arguments) {
    const Json answer = app->invoke(command, arguments);
    return answer["ok"] == true ? answer["result"] : answer["error"];
  }

  // Parent of the private copies made for opening and sharing archive members; each copy lies in a
  // subfolder of its own below it.
  fs::path copies() const {
    return base / "cache" / "com.kendrivel" / "tmp" / "kendrivel-extracted";
  }

  // Members are destroyed in reverse order: events and app go before the bus and the handler they
  // use, and the temporary folders go last.
  testing::TempDir home;
  testing::TempDir folders;
  testing::TempDir scratch;
  fs::path base;
  fs::path root;
  std::optional<testing::RecordingHandler> handler;
  std::optional<testing::FileManagerBus> bus;
  std::optional<testing::BridgeApp> app;
  std::optional<testing::BridgeEventStream> events;
  int64_t source_id = 0;
};

TEST_F(LocalFilesEndToEnd, ArchivesAreListedOnceAndUnpackedBesideThemselves) {
  fs::create_directories(root / "photos");  // taken: the extraction picks a fresh folder
  // Seven archives end up below root. cut.tar.gz breaks off in mid-stream: 300000 random bytes
  // hardly compress, so the first 100000 bytes of full.tgz are about a third of it. The quotes
  // around {0} are needed because root contains a space.
  run_in(scratch.path(), fmt::format("zip -qr '{0}/photos.zip' docs a.txt && "
                                     "tar czf '{0}/backup.tar.gz' docs a.txt && "
                                     "7zz a -bd '{0}/seven.7z' docs a.txt && "
                                     "zip -q -P secret '{0}/locked.zip' a.txt && "
                                     "head -c 300000 /dev/urandom > big && tar czf full.tgz big && "
                                     "head -c 100000 full.tgz > '{0}/cut.tar.gz' && "
                                     "zip -q '{0}/gone.zip' a.txt && mkdir '{0}/sealed' && "
                                     "zip -q '{0}/sealed/s.zip' a.txt",
                                     root.string()));
  start();
  // Removed only after the start, so the catalogue still has an id for an archive whose file is
  // gone.
  fs::remove(root / "gone.zip");

  const int64_t photos = id_of("photos.zip");
  const Json members = app->result_of("get_archive_contents", {{"archiveId", photos}});
  // zip -r also stores an entry for the folder docs itself; just the two files count as members.
  ASSERT_EQ(members.size(), 2u) << members.dump();
  EXPECT_EQ(members[1]["archivePath"], "docs/report.txt");
  EXPECT_EQ(members[1]["archiveId"], photos);
  // Seven archives plus the two members listed from photos.zip make 9. The second listing must
  // equal the first, ids included, so members are not catalogued again.
  ASSERT_TRUE(wait_for_event("source-counts-changed", {{"fileCount", 9}}));
  EXPECT_EQ(app->result_of("get_archive_contents", {{"archiveId", photos}}), members);

  // The plain name "photos" is taken by the folder made at the start, so the files go to "photos
  // (2)" and the existing folder is not mixed with them.
  EXPECT_EQ(app->result_of("extract_archive", {{"archiveId", photos}}),
            (Json{{"type", "Success"},
                  {"files_extracted", 2},
                  {"destination_path", (root / "photos (2)").string()}}));
  // The unpacked files reach the catalogue after the reply, so the folder is listed only once the
  // change was announced. This payload spells its key source_id, unlike the sourceId of the count
  // event.
  ASSERT_TRUE(wait_for_event("local-files-changed", {{"source_id", source_id}}));
  EXPECT_EQ(read_file(root / "photos (2)" / "docs" / "report.txt"), "report body");
  const Json level =
      app->result_of("get_folder_contents",
                     {{"sourceId", source_id}, {"folderPath", (root / "photos (2)").string()}});
  EXPECT_EQ(level["files"].size(), 1u) << level.dump();
  EXPECT_EQ(level["subfolders"], Json::array({"docs"})) << level.dump();

  for (const char* name : {"backup.tar.gz", "seven.7z"}) {
    const Json result = app->result_of("extract_archive", {{"archiveId", id_of(name)}});
    EXPECT_EQ(result["type"], "Success") << name << ": " << result.dump();
    EXPECT_EQ(result["files_extracted"], 2) << name;
  }
  // Both suffixes of backup.tar.gz are dropped to name the folder, not just the last one.
  EXPECT_EQ(read_file(root / "backup" / "a.txt"), "alpha");
  EXPECT_EQ(read_file(root / "seven" / "docs" / "report.txt"), "report body");

  EXPECT_EQ(app->result_of("extract_archive", {{"archiveId", id_of("locked.zip")}}),
            (Json{{"type", "ExtractionFailed"}, {"error", "Archive is password protected"}}));
  const Json cut = app->result_of("extract_archive", {{"archiveId", id_of("cut.tar.gz")}});
  EXPECT_EQ(cut["type"], "ExtractionFailed");
  // Only the start of the message is fixed; what follows depends on the archive reader.
  EXPECT_TRUE(cut["error"].get<std::string>().starts_with("Archive is corrupted: ")) << cut;
  EXPECT_EQ(app->result_of("extract_archive", {{"archiveId", id_of("gone.zip")}}),
            (Json{{"type", "ArchiveNotFound"}, {"archive_path", (root / "gone.zip").string()}}));
  // The id belongs to a member, which is a catalogued file but not an archive, so the lookup finds
  // nothing.
  EXPECT_EQ(reply("extract_archive", {{"archiveId", members[0]["id"]}}),
            "Archive not found: Query returned no rows");
  // The expected prefix is 47 characters long: 25 up to and including "archive: " and 22 for
  // "Archive is corrupted: ".
  EXPECT_EQ(reply("get_archive_contents", {{"archiveId", id_of("cut.tar.gz")}})
                .get<std::string>()
                .substr(0, 47),
            "Failed to index archive: Archive is corrupted: ");
  // A folder where nothing can be made (immutable: root passes permission checks).
  run_in(root / "sealed", "chattr +i .");
  // s.zip lies in a subfolder, yet id_of finds it, so get_files lists nested files too.
  const Json sealed = app->result_of("extract_archive", {{"archiveId", id_of("s.zip")}});
  // The flag is cleared before anything else, because an immutable folder cannot be emptied or
  // deleted when the temporary folder is cleaned up.
  run_in(root / "sealed", "chattr -i .");
  EXPECT_EQ(sealed, (Json{{"type", "Error"},
                          {"message",
                           "Failed to create destination directory: Operation not "
                           "permitted"}}));
  // Failed extractions leave no folder behind.
  for (const char* left : {"locked", "cut", "gone"}) EXPECT_FALSE(fs::exists(root / left)) << left;
}

TEST_F(LocalFilesEndToEnd, FilesOpenRevealAndShareAsLocalFiles) {
  write_file(root / "Notes" / "to do é.txt", "remember\n");
  // The explicit length is needed because the text begins with a zero byte, at which a C string
  // would end. It is 4 raw bytes plus the 7 characters of " binary", 11 in all.
  write_file(root / "blob.kdvq", std::string("\x00\x01\x02\xff binary", 11));
  run_in(scratch.path(), fmt::format("zip -qr '{0}/pack.zip' docs a.txt && "
                                     "zip -q -P secret '{0}/locked.zip' a.txt && "
                                     "zip -q '{0}/gone.zip' a.txt",
                                     root.string()));
  start();
  const std::string notes = (root / "Notes" / "to do é.txt").string();
  // Both ids are looked up while the files exist; gone.zip is then deleted to leave an id without
  // a file.
  const int64_t pack = id_of("pack.zip");
  const int64_t gone = id_of("gone.zip");
  fs::remove(root / "gone.zip");
  const Json members = app->result_of("get_archive_contents", {{"archiveId", pack}});
  ASSERT_EQ(members.size(), 2u);

  // Opening: the plain file, then a member through its private copy.
  EXPECT_EQ(app->result_of("open_file", {{"path", notes}}), (Json{{"type", "Success"}}));
  // The handler is a separate process started by the launcher, so its record may arrive after the
  // reply and has to be waited for.
  EXPECT_EQ(handler->wait_for(1, 10s), std::vector<std::string>{notes});
  EXPECT_EQ(app->result_of("open_file", {{"path", members[1]["path"]},
                                         {"archiveId", pack},
                                         {"archivePath", "docs/report.txt"},
                                         {"remoteId", nullptr}}),
            (Json{{"type", "Success"}}));
  const auto opened = handler->wait_for(2, 10s);
  ASSERT_EQ(opened.size(), 2u);
  const fs::path copy = opened[1];
  EXPECT_EQ(copy.filename(), "report.txt");
  // Two levels up is the common folder, so each copy has its own subfolder and can keep its real
  // name, here report.txt.
  EXPECT_EQ(copy.parent_path().parent_path(), copies());
  EXPECT_EQ(read_file(copy), "report body");

  // Every other outcome of opening.
  const std::string missing = (root / "missing.txt").string();
  EXPECT_EQ(app->result_of("open_file", {{"path", missing}}),
            (Json{{"type", "FileNotFound"}, {"path", missing}}));
  // With an archiveId the archive is found through the catalogue, and the reported path is that of
  // the archive and not the "x" passed as path.
  EXPECT_EQ(
      app->result_of("open_file", {{"path", "x"}, {"archiveId", gone}, {"archivePath", "a.txt"}}),
      (Json{{"type", "ArchiveNotFound"}, {"archive_path", (root / "gone.zip").string()}}));
  EXPECT_EQ(
      app->result_of("open_file",
                     {{"path", "x"}, {"archiveId", id_of("locked.zip")}, {"archivePath", "a.txt"}}),
      (Json{{"type", "ExtractionFailed"},
            {"archive_path", (root / "locked.zip").string()},
            {"error", "Archive is password protected"}}));
  EXPECT_EQ(app->result_of("open_file", {{"path", "/Docs/r.pdf"}, {"remoteId", "nowhere"}}),
            (Json{{"type", "Error"}, {"message", "Remote file source not found"}}));
  EXPECT_EQ(
      reply("open_file", {{"path", "x"}, {"archiveId", members[0]["id"]}, {"archivePath", "a"}}),
      "Failed to find archive: Query returned no rows");
  // No handler is registered for this content, so the launch itself fails; the size check below
  // makes sure that a reason follows the prefix.
  const std::string refused = reply("open_file", {{"path", (root / "blob.kdvq").string()}});
  EXPECT_TRUE(refused.starts_with("Failed to open file: ")) << refused;
  EXPECT_GT(refused.size(), std::string("Failed to open file: ").size());
  // Still the two successful openings: none of the refused ones reached the handler.
  EXPECT_EQ(handler->recorded().size(), 2u);

  // Revealing reaches the file manager with the path whole.
  EXPECT_EQ(app->result_of("reveal_in_file_manager", {{"path", notes}}), nullptr);
  EXPECT_EQ(reply("reveal_in_file_manager", {{"path", missing}}), "File not found: " + missing);
  const auto shown = bus->shown();
  // One entry only, so the missing file was refused before the file manager was asked.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(testing::path_of_file_uri(shown[0]), notes);

  // Sharing answers the local path.
  EXPECT_EQ(app->result_of("resolve_share_path", {{"path", notes}}),
            (Json{{"type", "Resolved"}, {"path", notes}}));
  // The answer is the very path that opening the member produced, so the existing copy is used
  // again and not unpacked a second time.
  EXPECT_EQ(
      app->result_of("resolve_share_path",
                     {{"path", "x"}, {"archiveId", pack}, {"archivePath", "docs/report.txt"}}),
      (Json{{"type", "Resolved"}, {"path", copy.string()}}));
  EXPECT_EQ(app->result_of("resolve_share_path", {{"path", missing}}),
            (Json{{"type", "FileNotFound"}, {"path", missing}}));

  // The copies go when the application ends.
  EXPECT_TRUE(fs::exists(copies()));
  events.reset();
  EXPECT_EQ(app->stop(), 0);
  // With app empty, TearDown does not try to stop the application again.
  app.reset();
  EXPECT_FALSE(fs::exists(copies()));
}

}  // namespace
}  // namespace kendrivel
