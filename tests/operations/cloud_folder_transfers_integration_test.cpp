// Whole folders copied and moved between local folders and cloud accounts, inside one account
// and across two, through the file operation engine against the fake Graph and Dropbox services
// (tokens in a private GNOME Keyring): the replies, the trees on disk and at the providers, the
// catalogue rows on both sides, the progress events, and faults mid-tree that must lose nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "credentials/credential_store.h"
#include "operations/folder_transfer.h"
#include "store/registry.h"
#include "store/store.h"
#include "support/catalogue.h"
#include "support/cloud_accounts.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using models::CloudProvider;
using models::ConflictResolution;
using models::Destination;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScopedEnv;
using testing::TempDir;
using Tree = std::map<std::string, std::string>;  // path -> content ("/" for a folder)

using testing::read_file;
using testing::write_file;

// Describes a folder on disk in the same form as graph_tree and dropbox_tree, so that a tree can
// be compared with one expected value wherever it lies. The root itself is not an entry, and a
// missing root makes the iterator throw.
Tree disk_tree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Keys start with a slash and use forward slashes: below root Photos, the file
    // Photos/Trip/y.jpg gets the key "/Trip/y.jpg".
    const std::string relative = "/" + fs::relative(entry.path(), root).generic_string();
    tree[relative] = entry.is_directory() ? "/" : read_file(entry.path());
  }
  return tree;
}

// Pins down which names an upload leaves out. A name wrongly matched here would be a user's file
// that is not transferred.
TEST(ProviderIgnoredNames, SystemFilesAndOfficeLocksOnly) {
  // The cases show that letter case does not matter, that a lock file needs both characters "~$"
  // at the start, and that a name must match to its end: "desktop.ini.bak" is an ordinary file,
  // and "Icon" is special only with its trailing carriage return.
  const std::pair<const char*, bool> cases[] = {{"Desktop.ini", true},
                                                {"THUMBS.DB", true},
                                                {"~$report.docx", true},
                                                {".DS_Store", true},
                                                {".dropbox.attr", true},
                                                {"Icon\r", true},
                                                {"~", false},
                                                {"x", false},
                                                {"desktop.ini.bak", false},
                                                {"Icon", false},
                                                {"", false},
                                                {"~report", false}};
  for (const auto& [name, ignored] : cases) {
    EXPECT_EQ(kendrivel::store::is_system_file_name(name), ignored) << name;
  }
}

// Keeps a catalogue, both fake accounts and a local source for each test, and offers views of the
// result: trees on disk and at the providers, catalogue rows, progress statuses and announced
// accounts. Tests compare these views whole, so an extra item fails them just as a missing one
// does.
class CloudFolderTransfersTest : public ::testing::Test {
 protected:
  // The keyring is shared by the tests of this suite and lives from before the first fixture until
  // after the last.
  static void SetUpTestSuite() { keyring_ = new testing::PrivateSecretService(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  // The canonical path keeps the root in one spelling, which local_rows() depends on when it cuts
  // the root off the catalogued paths by its length.
  CloudFolderTransfersTest() : root_(fs::canonical(folder_.path()) / "Local") {
    fs::create_directories(root_);
    local_ = catalogue_.add_local_source("Local", root_.string());
    cloud_.dropbox.add_folder("/Inbox");
  }

  Destination dropbox_inbox() const {
    return {Destination::Cloud{"db-acct", "", "/Inbox", CloudProvider::kDropbox}};
  }
  Destination local_root() const { return {Destination::Local{root_.string()}}; }

  // A local tree below the local source, catalogued.
  fs::path local_album() {
    // The album has two ordinary files, an empty folder and one name that uploads ignore.
    // Uploading it therefore passes five items: Album, sub, empty, a.txt and sub/b.txt.
    const fs::path album = root_ / "Album";
    write_file(album / "a.txt", "alpha");
    write_file(album / "sub/b.txt", "beta");
    write_file(album / "Thumbs.db", "cache");
    fs::create_directories(album / "empty");
    // The ignored Thumbs.db gets a row too, so a move has to clear a row whose file was not
    // uploaded. The empty folder has no row, since files are what is catalogued here.
    for (const char* name : {"a.txt", "sub/b.txt", "Thumbs.db"}) {
      catalogue_.add_file(local_, (album / name).string());
    }
    return album;
  }
  // The OneDrive folder /Docs/Photos with a file and a subfolder holding one, catalogued.
  std::string onedrive_photos() {
    // Parents are added before their children because each call names its parent by path. The id
    // of the top folder is returned, since a transfer from the cloud needs it as well as the path.
    const std::string photos = cloud_.graph.add_folder("/Docs", "Photos");
    const std::string x = cloud_.graph.add_file("/Docs/Photos", "x.jpg", "ex");
    cloud_.graph.add_folder("/Docs/Photos", "Trip");
    const std::string y = cloud_.graph.add_file("/Docs/Photos/Trip", "y.jpg", "why");
    catalogue_.add_file(cloud_.onedrive_source, "/Docs/Photos/x.jpg", std::nullopt, x);
    catalogue_.add_file(cloud_.onedrive_source, "/Docs/Photos/Trip/y.jpg", std::nullopt, y);
    return photos;
  }

  // Hands back the raw result, for the tests that expect the call itself to fail. run() builds on
  // it and treats such a failure as a test failure.
  Result<models::OperationResult> transfer(bool move, FolderTransfer folder) {
    return move ? move_folder_to(folder, events_, catalogue_.db(), stores_, lock_)
                : copy_folder_to(folder, events_, catalogue_.db(), stores_, lock_);
  }
  // Takes the presence of a cloud id as the sign of a cloud source. A cloud source without an id
  // therefore cannot be expressed here and has to go through transfer(). Leaving out the answers
  // differs from passing an empty set of them.
  Json run(bool move, std::string path, int64_t source, Destination to,
           std::optional<std::string> cloud_id = std::nullopt,
           std::optional<ConflictResolutions> answers = std::nullopt) {
    const bool is_cloud = cloud_id.has_value();
    auto reply = transfer(move, {std::move(path), source, std::move(to), is_cloud,
                                 std::move(cloud_id), std::move(answers)});
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? Json(*reply) : Json();
  }

  std::vector<std::string> rows(int64_t source) const {
    auto found = catalogue_.db().with_reader([&](persistence::Connection& conn) {
      // SQLite compares text byte by byte unless told otherwise, so capitals come before small
      // letters: "/Album/Thumbs.db" is listed ahead of "/Album/a.txt". The expected lists below
      // follow that order.
      return conn.query_rows(
          "SELECT path FROM files WHERE source_id = ?1 ORDER BY path",
          [](const persistence::Row& row) { return row.text(0); }, source);
    });
    EXPECT_TRUE(found) << found.error().message();
    return found ? *found : std::vector<std::string>{};
  }
  std::vector<std::string> local_rows() const {
    std::vector<std::string> relative;
    for (const std::string& path : rows(local_)) {
      // Cuts off the root but keeps the slash after it, so that a file a.txt in Album reads
      // "/Album/a.txt" whatever the temp folder is called.
      relative.push_back(path.substr(root_.string().size()));
    }
    return relative;
  }
  // Collects what lies below a OneDrive path, with that path removed from the keys: under "/Docs",
  // the item "/Docs/Album/a.txt" becomes "/Album/a.txt".
  Tree graph_tree(std::string_view under) const {
    Tree tree;
    for (const auto& [id, item] : cloud_.graph.tree()) {
      const std::string& path = item.second;
      // The slash added to the prefix keeps neighbours out: without it "/Docs/Album" would also
      // match "/Docs/Album (2)". It leaves out the folder itself too.
      if (path.starts_with(std::string(under) + "/")) {
        tree[path.substr(under.size())] = item.first.folder ? "/" : item.first.content;
      }
    }
    return tree;
  }
  // The Dropbox counterpart of graph_tree. It goes by the display path of an entry and not by its
  // key in the map.
  Tree dropbox_tree(std::string_view under) const {
    Tree tree;
    for (const auto& [key, entry] : cloud_.dropbox.entries()) {
      if (entry.path_display.starts_with(std::string(under) + "/")) {
        tree[entry.path_display.substr(under.size())] = entry.folder ? "/" : entry.content;
      }
    }
    return tree;
  }
  // Lists the progress statuses sent since the events were last cleared. Tests look at the last
  // one for the outcome, or expect an empty list where no progress is reported.
  std::vector<std::string> statuses() const {
    std::vector<std::string> all;
    for (const Json& p : events_.payloads_of("file-operation-progress")) {
      all.push_back(p["status"]);
    }
    return all;
  }
  // Repeated announcements are kept, so a test can also check how often an account was announced.
  std::vector<std::string> changed_accounts() const {
    std::vector<std::string> all;
    for (const Json& p : events_.payloads_of("cloud-files-changed")) all.push_back(p["account_id"]);
    return all;
  }
  // A staging directory that was never made counts as nothing left. The existence test has to come
  // first, because is_empty throws on a missing path.
  bool staging_left() const {
    const fs::path temp = folder_.path() / "com.kendrivel";
    return fs::exists(temp) && !fs::is_empty(temp);
  }

  static testing::PrivateSecretService* keyring_;
  // These members are built in the order written. The folder must precede the two paths taken from
  // it, and the catalogue must precede the accounts and the store registry that receive it.
  TempDir folder_;
  fs::path root_;
  // Moves the runtime directory into the test's folder, which is where staging_left() looks.
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", folder_.path().string()};
  testing::TestCatalogue catalogue_;
  testing::CloudAccounts cloud_{catalogue_};
  const store::StoreRegistry stores_{catalogue_.db(), nullptr};
  RecordingEventSink events_;
  LockManager lock_;
  int64_t local_ = 0;
};

testing::PrivateSecretService* CloudFolderTransfersTest::keyring_ = nullptr;

// What local_album() looks like once uploaded, relative to the destination folder. The empty
// folder is present and Thumbs.db is absent.
const Tree kAlbumUploaded = {{"/Album", "/"},
                             {"/Album/a.txt", "alpha"},
                             {"/Album/empty", "/"},
                             {"/Album/sub", "/"},
                             {"/Album/sub/b.txt", "beta"}};

// Uploads the same folder again and again, so that from the second run on it clashes with what the
// first one left, and tries each kind of answer on that clash.
TEST_F(CloudFolderTransfersTest, LocalFolderIsUploadedAndItsClashesAreAnswered) {
  const fs::path album = local_album();
  const std::string path = album.string();
  const Json copied = run(false, path, local_, cloud_.onedrive_docs());
  // Two folders and two files below, the folder itself; the ignored name is left out.
  EXPECT_EQ(copied,
            (Json{{"type", "success"}, {"filesProcessed", 5}, {"newFileIds", Json::array()}}));
  EXPECT_EQ(graph_tree("/Docs"), kAlbumUploaded);
  EXPECT_EQ(statuses().front(), "in_progress");
  EXPECT_EQ(statuses().back(), "completed");
  // The folder and each item below it that goes, each passing once.
  EXPECT_EQ(events_.payloads_of("file-operation-progress").back()["total"], 5);
  // The destination account alone is announced, and once for the whole folder.
  EXPECT_THAT(changed_accounts(), ElementsAre("od-acct"));

  // Unanswered, the clash is an error, or with answers given, a conflict to ask about.
  EXPECT_EQ(run(false, path, local_, cloud_.onedrive_docs()),
            (Json{{"type", "error"}, {"message", "Folder 'Album' already exists at destination"}}));
  // A clash that ends the run closes its progress as cancelled. A file standing where the folder
  // should go ends as failed instead, as a later test shows.
  EXPECT_EQ(statuses().back(), "cancelled");
  const Json asked =
      run(false, path, local_, cloud_.onedrive_docs(), std::nullopt, ConflictResolutions{});
  // Fatal, because the lines below read into the list of conflicts, which other replies do not
  // have.
  ASSERT_EQ(asked["type"], "conflicts") << asked.dump();
  EXPECT_EQ(asked["conflicts"][0]["destinationPath"], "cloud:/Docs/Album");
  EXPECT_EQ(asked["conflicts"][0]["canReplace"], true);

  // Album is taken by the first run, so the second folder becomes "Album (2)", with its whole tree
  // below it.
  EXPECT_EQ(run(false, path, local_, cloud_.onedrive_docs(), std::nullopt,
                ConflictResolutions{{path, ConflictResolution::kKeepBoth}})["type"],
            "success");
  EXPECT_EQ(cloud_.graph.item_at("/Docs/Album (2)/sub/b.txt")->content, "beta");
  // A skipped folder is still answered, with a count of zero.
  EXPECT_EQ(run(false, path, local_, cloud_.onedrive_docs(), std::nullopt,
                ConflictResolutions{{path, ConflictResolution::kSkip}})["filesProcessed"],
            0);

  // Replace merges: same names overwritten in place, what only the cloud folder held stays.
  write_file(album / "sub/b.txt", "beta 2");
  cloud_.graph.add_file("/Docs/Album", "theirs.txt", "kept");
  // The id is noted before the replacement. Finding the same id afterwards shows that the item was
  // overwritten and not deleted and made anew.
  const std::string b_id = cloud_.graph.item_at("/Docs/Album/sub/b.txt")->id;
  EXPECT_EQ(run(false, path, local_, cloud_.onedrive_docs(), std::nullopt,
                ConflictResolutions{{path, ConflictResolution::kReplace}})["type"],
            "success");
  EXPECT_EQ(cloud_.graph.item_at("/Docs/Album/sub/b.txt")->content, "beta 2");
  EXPECT_EQ(cloud_.graph.item_at("/Docs/Album/sub/b.txt")->id, b_id);
  EXPECT_EQ(cloud_.graph.item_at("/Docs/Album/theirs.txt")->content, "kept");
  // The subfolder was merged as well: had the replace covered just the top folder, a second "sub"
  // could have appeared beside the first.
  EXPECT_FALSE(cloud_.graph.item_at("/Docs/Album/sub (2)"));
  EXPECT_TRUE(fs::exists(album / "a.txt")) << "a copy leaves the source";
}

// A move may remove its source only after the last item has arrived. The first run fails partway
// and must leave the source whole; the second finishes the work.
TEST_F(CloudFolderTransfersTest, LocalFolderMovedIntoCloudGoesOnlyOnceEverythingArrived) {
  const fs::path album = local_album();
  // A 503 on the second file: the others arrive, and the folder and its rows stay whole on
  // this side.
  int uploads = 0;
  cloud_.dropbox.intercept(
      [&](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
        // The counter comes after the test of the target, so it counts upload requests and no
        // others. It makes the first upload pass and the rest fail, including repeated attempts at
        // the same file.
        if (request.target.find("files/upload") != std::string::npos &&
            ++uploads >= 2) {  // every attempt from the second on
          return testing::Reply{.status = 503, .body = "busy"};
        }
        return std::nullopt;
      });
  const Json failed = run(true, album.string(), local_, dropbox_inbox());
  ASSERT_EQ(failed["type"], "partial_success") << failed.dump();
  // Two entries for one lost file: the file itself, and then the folder, which could not be
  // removed because of it.
  ASSERT_EQ(failed["failed"].size(), 2u) << failed.dump();
  EXPECT_THAT(failed["failed"][0]["error"].get<std::string>(),
              HasSubstr("Failed to upload file to cloud"));
  EXPECT_EQ(failed["failed"][1],
            (Json{{"path", album.string()},
                  {"error",
                   "Copied to the destination, but the original could not be removed: 1 of its "
                   "items did not arrive"}}));
  // Partial success still ends the progress as completed.
  EXPECT_EQ(statuses().back(), "completed");
  EXPECT_EQ(read_file(album / "a.txt"), "alpha");
  EXPECT_EQ(read_file(album / "sub/b.txt"), "beta");
  // The rows stay complete, also for the file that did arrive, because the local folder is still
  // the original.
  EXPECT_THAT(local_rows(), ElementsAre("/Album/Thumbs.db", "/Album/a.txt", "/Album/sub/b.txt"));

  // The retry merges into what arrived and only then removes the folder and its rows.
  cloud_.dropbox.intercept(nullptr);
  // Album now exists at the destination and is not empty, so the retry needs an answer. Replace
  // lets it go into the folder of the first run.
  const Json moved = run(true, album.string(), local_, dropbox_inbox(), std::nullopt,
                         ConflictResolutions{{album.string(), ConflictResolution::kReplace}});
  EXPECT_EQ(moved["type"], "success") << moved.dump();
  // The tree equals that of one clean upload, so the file sent twice left no second copy under
  // another name.
  EXPECT_EQ(dropbox_tree("/Inbox"), kAlbumUploaded);
  // The folder goes as a whole, with the Thumbs.db that was not uploaded.
  EXPECT_FALSE(fs::exists(album));
  EXPECT_THAT(local_rows(), ElementsAre());
  // Each run changed the account: the first put some of the files there.
  EXPECT_THAT(changed_accounts(), ElementsAre("db-acct", "db-acct"));

  // A source that is not there is reported as an error reply with its full path, not as a failure
  // of the call.
  EXPECT_EQ(run(true, (root_ / "gone").string(), local_, dropbox_inbox()),
            (Json{{"type", "error"},
                  {"message", "Source folder not found: " + (root_ / "gone").string()}}));
}

TEST_F(CloudFolderTransfersTest, NamesThatWouldLandWrongAreRefusedBeforeAnythingIsLost) {
  // Names the provider cannot tell apart: a merging move would replace one with the other.
  const fs::path pair = root_ / "Pair";
  // Two names that differ only in case are two files on this disk but one name at OneDrive.
  // Uploaded one after the other into the same folder, the second would take the place of the
  // first.
  write_file(pair / "Notes.txt", "upper");
  write_file(pair / "notes.txt", "lower");
  // The folder has to exist already, so that Replace leads to a merge, where overwriting would be
  // allowed.
  cloud_.graph.add_folder("/Docs", "Pair");
  const Json merged = run(true, pair.string(), local_, cloud_.onedrive_docs(), std::nullopt,
                          ConflictResolutions{{pair.string(), ConflictResolution::kReplace}});
  // The whole folder is refused and not just one of the two files, so both originals are still
  // there to read.
  EXPECT_EQ(merged["type"], "error") << merged.dump();
  EXPECT_THAT(merged["message"].get<std::string>(),
              HasSubstr("another entry of the folder is uploaded under the name"));
  EXPECT_EQ(read_file(pair / "Notes.txt"), "upper");
  EXPECT_EQ(read_file(pair / "notes.txt"), "lower");

  // A listed name that leads out of the folder is never written.
  const std::string odd = cloud_.graph.add_folder("/Docs", "Odd");
  // Joined to the target folder, this name would lead back up to its parent, the local root, and
  // out of the folder being written.
  cloud_.graph.add_file("/Docs/Odd", "..", "escaped");
  const Json down = run(false, "/Docs/Odd", cloud_.onedrive_source, local_root(), odd);
  EXPECT_EQ(down,
            (Json{{"type", "error"}, {"message", "The source listed an unusable name '..'"}}));
  // Not even an empty target folder is left behind after the refusal.
  EXPECT_FALSE(fs::exists(root_ / "Odd"));

  // The account's root has no name to land under.
  EXPECT_EQ(run(false, "/", cloud_.onedrive_source, local_root(), "root"),
            (Json{{"type", "error"}, {"message", "Cannot transfer the root folder of a source"}}));
}

// Copies a cloud folder down, then moves the same folder onto the result, so that the move has to
// merge with local files of its own and of the same names.
TEST_F(CloudFolderTransfersTest, CloudFolderIsDownloadedAndAMoveRemovesItAtTheProvider) {
  const std::string photos = onedrive_photos();
  const Json copied = run(false, "/Docs/Photos", cloud_.onedrive_source, local_root(), photos);
  // The four items are Photos, Trip, x.jpg and y.jpg: folders count like files, and the top folder
  // counts too.
  EXPECT_EQ(copied["filesProcessed"], 4) << copied.dump();
  EXPECT_EQ(disk_tree(root_ / "Photos"),
            (Tree{{"/Trip", "/"}, {"/Trip/y.jpg", "why"}, {"/x.jpg", "ex"}}));
  // New local rows exist for the files and for neither folder.
  EXPECT_THAT(local_rows(), ElementsAre("/Photos/Trip/y.jpg", "/Photos/x.jpg"));
  EXPECT_EQ(events_.payloads_of("file-operation-progress").back()["total"], 4);
  // Reading from an account does not change it, so a download that is a copy announces nothing.
  EXPECT_THAT(changed_accounts(), ElementsAre());

  // A move with replace merges into the local folder: its own files stay, same names replaced.
  write_file(root_ / "Photos/x.jpg", "old");
  write_file(root_ / "Photos/mine.txt", "mine");
  // The answer is keyed by the cloud path of the source folder, although the clash is on the local
  // disk.
  const Json moved = run(true, "/Docs/Photos", cloud_.onedrive_source, local_root(), photos,
                         ConflictResolutions{{"/Docs/Photos", ConflictResolution::kReplace}});
  EXPECT_EQ(moved["type"], "success") << moved.dump();
  EXPECT_EQ(read_file(root_ / "Photos/x.jpg"), "ex");
  EXPECT_EQ(read_file(root_ / "Photos/mine.txt"), "mine");
  EXPECT_FALSE(cloud_.graph.item_at("/Docs/Photos"));
  EXPECT_THAT(rows(cloud_.onedrive_source), ElementsAre());
  // One entry after two runs: the move announced the account it removed the folder from, the copy
  // before it did not.
  EXPECT_THAT(changed_accounts(), ElementsAre("od-acct"));

  // Goes through transfer() because run() would take the missing id for a local folder. Both calls
  // here fail as calls, before there is any reply to turn into JSON.
  const auto missing_id = transfer(
      false, {"/Docs/X", cloud_.onedrive_source, local_root(), true, std::nullopt, std::nullopt});
  ASSERT_FALSE(missing_id);
  EXPECT_EQ(missing_id.error().message(), "Cloud folder ID required for cloud folder operations");
  // The catalogue has no source 999. A folder id is given this time, so the missing source is what
  // the call stumbles over.
  const auto no_source =
      transfer(false, {"/Docs/X", 999, local_root(), true, std::string("x"), std::nullopt});
  ASSERT_FALSE(no_source);
  EXPECT_EQ(no_source.error().message(), "Cloud source not found");
}

// Breaks a move first during the download and then at the deletion. In both cases the cloud folder
// must survive with its rows, and no file may be left half written on disk.
TEST_F(CloudFolderTransfersTest, FaultsMidDownloadLeaveTheCloudFolderAndNoHalfTree) {
  cloud_.dropbox.add_file("/Inbox/Box/one.txt", "1");
  cloud_.dropbox.add_file("/Inbox/Box/deep/two.txt", std::string(5000, '2'));
  // Just one of the two files has a row, so the transfer must find the other by listing the folder
  // at the provider and not in the catalogue.
  catalogue_.add_file(cloud_.dropbox_source, "/Inbox/Box/one.txt", std::nullopt,
                      cloud_.dropbox.entry_at("/Inbox/Box/one.txt")->id);
  // The connection is cut in the middle of the second file: the first arrives, the second fails
  // alone, and the source stays whole.
  cloud_.dropbox.intercept(
      [](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
        // Dropbox takes the path of a download from this header and not from the URL, so the
        // header is what tells the two files apart.
        if (request.target.find("files/download") != std::string::npos &&
            request.header("Dropbox-API-Arg").value_or("").find("two.txt") != std::string::npos) {
          // Promises 5000 bytes, sends two and closes, so the client can tell from the length that
          // the body is incomplete.
          return testing::Reply{
              .headers = {{"Content-Length", "5000"}}, .body = "22", .close_after = true};
        }
        return std::nullopt;
      });
  // For Dropbox the folder's path is passed as its id too.
  const Json failed = run(true, "/Inbox/Box", cloud_.dropbox_source, local_root(), "/Inbox/Box");
  ASSERT_EQ(failed["type"], "partial_success") << failed.dump();
  // The file that failed comes first, then the folder that was kept on its account.
  EXPECT_EQ(failed["failed"][0]["path"], "/Inbox/Box/deep/two.txt");
  EXPECT_EQ(failed["failed"][1]["path"], "/Inbox/Box");
  // The subfolder was made and stays, empty, because its file did not arrive.
  EXPECT_EQ(disk_tree(root_ / "Box"), (Tree{{"/deep", "/"}, {"/one.txt", "1"}}))
      << "no half file";
  // A row is added for what arrived and for nothing else.
  EXPECT_THAT(local_rows(), ElementsAre("/Box/one.txt"));
  EXPECT_EQ(cloud_.dropbox.entry_at("/Inbox/Box/deep/two.txt")->content, std::string(5000, '2'));
  EXPECT_THAT(rows(cloud_.dropbox_source), ElementsAre("/Inbox/Box/one.txt"));
  // Clears the disk so that the next run meets no folder of the name. The local row of one.txt is
  // not cleared, and the last check of this test shows that it is not doubled.
  fs::remove_all(root_ / "Box");

  // The provider refuses the deletion after a complete download: both copies, a partial success.
  cloud_.dropbox.intercept(
      [](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
        // Takes the place of the earlier callback, so downloads work again and the fault comes
        // after the complete tree is on disk.
        if (request.target.find("files/delete") != std::string::npos) {
          return testing::Reply{.status = 500, .body = "down"};
        }
        return std::nullopt;
      });
  const Json kept = run(true, "/Inbox/Box", cloud_.dropbox_source, local_root(), "/Inbox/Box");
  ASSERT_EQ(kept["type"], "partial_success") << kept.dump();
  // Box, deep and the two files have arrived, which makes four, even though the move as a whole is
  // a partial success.
  EXPECT_EQ(kept["filesProcessed"], 4);
  EXPECT_THAT(kept["failed"][0]["error"].get<std::string>(),
              HasSubstr("Copied to the destination, but the original could not be removed: "));
  EXPECT_EQ(read_file(root_ / "Box/deep/two.txt"), std::string(5000, '2'));
  EXPECT_TRUE(cloud_.dropbox.entry_at("/Inbox/Box/one.txt"));
  EXPECT_THAT(rows(cloud_.dropbox_source), ElementsAre("/Inbox/Box/one.txt"));
  // two.txt has a local row now, although it had none on the cloud side.
  EXPECT_THAT(local_rows(), ElementsAre("/Box/deep/two.txt", "/Box/one.txt"));
}

// Unanswered, an empty folder of the name at the account receives the folder as it is, from the
// disk and from another account; a file of the name is never taken for the folder.
TEST_F(CloudFolderTransfersTest,
       AnEmptyFolderOfTheNameReceivesTheFolderAndAFileOfTheNameIsRefused) {
  const std::string album = local_album().string();
  const std::string photos = onedrive_photos();
  const std::string ready_id = cloud_.graph.add_folder("/Docs", "Ready");
  // The empty folders are made beforehand, one for each of the three transfers: two at Dropbox and
  // one in Ready at OneDrive.
  cloud_.dropbox.add_folder("/Inbox/Album");
  cloud_.dropbox.add_folder("/Inbox/Photos");
  cloud_.graph.add_folder("/Docs/Ready", "Album");
  const Destination ready{
      Destination::Cloud{"od-acct", ready_id, "/Docs/Ready", CloudProvider::kOneDrive}};
  struct Case {
    const char* what;
    std::string path;
    int64_t source;
    std::optional<std::string> cloud_id;
    Destination to;
    // A function and not a tree, because the table is built before the transfers run and the
    // destination must be read afterwards.
    std::function<Tree()> arrived;
    Tree expected;
  };
  const Case cases[] = {
      {"disk to OneDrive", album, local_, std::nullopt, ready,
       [&] { return graph_tree("/Docs/Ready"); }, kAlbumUploaded},
      {"disk to Dropbox", album, local_, std::nullopt, dropbox_inbox(),
       [&] { return dropbox_tree("/Inbox"); },
       [&] {
         Tree tree = kAlbumUploaded;
         // Dropbox's inbox also holds the empty Photos folder, which waits for the third case. The
         // expected tree therefore depends on the order of the cases.
         tree["/Photos"] = "/";
         return tree;
       }()},
      {"OneDrive to Dropbox",
       "/Docs/Photos",
       cloud_.onedrive_source,
       photos,
       dropbox_inbox(),
       [&] { return dropbox_tree("/Inbox/Photos"); },
       {{"/Trip", "/"}, {"/Trip/y.jpg", "why"}, {"/x.jpg", "ex"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the statuses of the case before, so that the last one checked below belongs to this
    // run.
    events_.clear();
    // No answers are passed: an empty folder of the name is no clash here, unlike the folder with
    // content in the upload test.
    const Json reply = run(false, c.path, c.source, c.to, c.cloud_id);
    EXPECT_EQ(reply["type"], "success") << reply.dump();
    EXPECT_EQ(c.arrived(), c.expected);
    EXPECT_EQ(statuses().back(), "completed");
  }
  // Reused, not made again beside itself.
  EXPECT_FALSE(cloud_.graph.item_at("/Docs/Ready/Album (2)"));
  EXPECT_FALSE(cloud_.dropbox.entry_at("/Inbox/Album (2)"));

  const fs::path notes = root_ / "Notes";
  write_file(notes / "n.txt", "mine");
  cloud_.graph.add_file("/Docs", "Notes", "a file");
  cloud_.dropbox.add_file("/Inbox/Notes", "a file");
  // Tries both providers, each without an answer and with Replace. The reply is the same four
  // times, since an answer about folders gives no leave to overwrite a file.
  for (const auto& to : {cloud_.onedrive_docs(), dropbox_inbox()}) {
    for (const auto& answers :
         {std::optional<ConflictResolutions>(),
          std::optional(ConflictResolutions{{notes.string(), ConflictResolution::kReplace}})}) {
      events_.clear();
      EXPECT_EQ(
          run(false, notes.string(), local_, to, std::nullopt, answers),
          (Json{{"type", "error"}, {"message", "'Notes' exists but is a file, not a folder"}}));
      // Ends as failed and not as cancelled, because no answer from the user could let this
      // transfer go on.
      EXPECT_EQ(statuses().back(), "failed");
    }
  }
  EXPECT_EQ(cloud_.graph.item_at("/Docs/Notes")->content, "a file");
  EXPECT_EQ(cloud_.dropbox.entry_at("/Inbox/Notes")->content, "a file");
  EXPECT_TRUE(fs::exists(notes / "n.txt"));
}

// With source and destination in one account the provider can copy or move a folder in one step.
// Such a step counts as one item and sends no progress, which sets it apart from the merge in
// between.
TEST_F(CloudFolderTransfersTest, InsideOneAccountTheProviderCopiesAndMovesTheFolder) {
  cloud_.dropbox.add_file("/Inbox/Box/one.txt", "1");
  // An empty folder of the name is enough for a clash here. A folder coming from the disk or from
  // another account would go into it unasked.
  cloud_.dropbox.add_folder("/Done/Box");
  const Destination done{Destination::Cloud{"db-acct", "", "/Done", CloudProvider::kDropbox}};
  EXPECT_EQ(run(false, "/Inbox/Box", cloud_.dropbox_source, done, "/Inbox/Box"),
            (Json{{"type", "error"}, {"message", "Folder 'Box' already exists at destination"}}));
  const Json asked =
      run(false, "/Inbox/Box", cloud_.dropbox_source, done, "/Inbox/Box", ConflictResolutions{});
  EXPECT_EQ(asked["conflicts"][0]["canReplace"], true) << asked.dump();
  EXPECT_THAT(statuses(), ElementsAre()) << "the provider's own copies report no progress";
  // Replace merges file by file, as between two accounts.
  const Json replace = run(false, "/Inbox/Box", cloud_.dropbox_source, done, "/Inbox/Box",
                           ConflictResolutions{{"/Inbox/Box", ConflictResolution::kReplace}});
  // Two items, the folder and one.txt, because a merge handles the files one by one.
  EXPECT_EQ(replace["filesProcessed"], 2) << replace.dump();
  EXPECT_EQ(cloud_.dropbox.entry_at("/Done/Box/one.txt")->content, "1");
  // Leaves the events of the merge out of the checks at the end, which cover the provider's own
  // copy and move below.
  events_.clear();
  const Json kept = run(false, "/Inbox/Box", cloud_.dropbox_source, done, "/Inbox/Box",
                        ConflictResolutions{{"/Inbox/Box", ConflictResolution::kKeepBoth}});
  // One item, whatever the folder contains: the provider copied it whole. "Box" is taken, so the
  // copy is named "Box (2)".
  EXPECT_EQ(kept["filesProcessed"], 1) << kept.dump();
  EXPECT_EQ(cloud_.dropbox.entry_at("/Done/Box (2)/one.txt")->content, "1");
  EXPECT_TRUE(cloud_.dropbox.entry_at("/Inbox/Box/one.txt"));

  const std::string photos = onedrive_photos();
  const std::string archive = cloud_.graph.add_folder("/", "Archive");
  // Adds a folder row by hand, since onedrive_photos() catalogues files alone. The move has to
  // clear this row as well.
  catalogue_.exec("INSERT INTO folders (source_id, path, name, created_at) VALUES (" +
                  std::to_string(cloud_.onedrive_source) + ", '/Docs/Photos', 'Photos', 0)");
  const Json moved =
      run(true, "/Docs/Photos", cloud_.onedrive_source,
          {Destination::Cloud{"od-acct", archive, "/Archive", CloudProvider::kOneDrive}}, photos);
  // Photos holds three items below it, yet the move counts one, as it is a single step at the
  // provider.
  EXPECT_EQ(moved["filesProcessed"], 1) << moved.dump();
  EXPECT_EQ(cloud_.graph.item_at("/Archive/Photos/Trip/y.jpg")->content, "why");
  EXPECT_FALSE(cloud_.graph.item_at("/Docs/Photos"));
  EXPECT_EQ(catalogue_.scalar("SELECT count(*) FROM folders WHERE path = '/Docs/Photos'"), 0);
  EXPECT_THAT(statuses(), ElementsAre()) << "the provider's own copies report no progress";
  // Counted from the last clearing: the copy beside the first Box changed Dropbox, and the move to
  // the archive changed OneDrive.
  EXPECT_THAT(changed_accounts(), ElementsAre("db-acct", "od-acct"));
}

// OneDrive cannot hand a folder to Dropbox directly, so the tree is downloaded to staging and
// uploaded from there. Staging must be empty again after success, after a question and after a
// fault.
TEST_F(CloudFolderTransfersTest, AcrossAccountsTheTreeGoesThroughAPrivateStagingFolder) {
  const std::string photos = onedrive_photos();
  const Json copied = run(false, "/Docs/Photos", cloud_.onedrive_source, dropbox_inbox(), photos);
  EXPECT_EQ(copied["filesProcessed"], 4) << copied.dump();
  EXPECT_EQ(dropbox_tree("/Inbox"), (Tree{{"/Photos", "/"},
                                          {"/Photos/Trip", "/"},
                                          {"/Photos/Trip/y.jpg", "why"},
                                          {"/Photos/x.jpg", "ex"}}));
  EXPECT_THAT(changed_accounts(), ElementsAre("db-acct")) << "a copy leaves its source as it was";
  // The folder and each item below it, each passing once.
  EXPECT_EQ(events_.payloads_of("file-operation-progress").back()["total"], 4);
  EXPECT_FALSE(staging_left());

  // A move onto the folder now there is asked about.
  const Json asked = run(true, "/Docs/Photos", cloud_.onedrive_source, dropbox_inbox(), photos,
                         ConflictResolutions{});
  // The folder made by the copy is not empty, so the move stops with a question, and it leaves no
  // staging behind either.
  ASSERT_EQ(asked["type"], "conflicts") << asked.dump();
  EXPECT_EQ(asked["conflicts"][0]["canReplace"], true);
  EXPECT_FALSE(staging_left());

  // An upload throttled midway keeps the source folder and its rows.
  int uploads = 0;
  cloud_.dropbox.intercept(
      [&](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
        if (request.target.find("files/upload") != std::string::npos &&
            ++uploads >= 2) {  // every attempt from the second on
          // Throttles with a wait of zero seconds, so that repeated attempts follow at once and
          // the test does not sit out a delay.
          return testing::Reply{.status = 429, .headers = {{"Retry-After", "0"}}};
        }
        return std::nullopt;
      });
  // Photos is taken by the first copy, so this run puts its partial tree into a new folder beside
  // it.
  const Json failed = run(true, "/Docs/Photos", cloud_.onedrive_source, dropbox_inbox(), photos,
                          ConflictResolutions{{"/Docs/Photos", ConflictResolution::kKeepBoth}});
  EXPECT_EQ(failed["type"], "partial_success") << failed.dump();
  EXPECT_TRUE(cloud_.graph.item_at("/Docs/Photos/Trip/y.jpg"));
  // The source keeps both rows, including that of the file which did reach the other account.
  EXPECT_THAT(rows(cloud_.onedrive_source),
              ElementsAre("/Docs/Photos/Trip/y.jpg", "/Docs/Photos/x.jpg"));
  EXPECT_FALSE(staging_left());

  cloud_.dropbox.intercept(nullptr);
  const Json moved = run(true, "/Docs/Photos", cloud_.onedrive_source, dropbox_inbox(), photos,
                         ConflictResolutions{{"/Docs/Photos", ConflictResolution::kKeepBoth}});
  EXPECT_EQ(moved["type"], "success") << moved.dump();
  // The number is 3 because Photos came from the copy and "Photos (2)" from the throttled move. A
  // partial folder is left standing and not reused.
  EXPECT_EQ(cloud_.dropbox.entry_at("/Inbox/Photos (3)/Trip/y.jpg")->content, "why");
  EXPECT_FALSE(cloud_.graph.item_at("/Docs/Photos"));
  EXPECT_FALSE(staging_left());
}

// The two folders are set up to cover each way names can meet: a.txt on both sides, deep/b.txt in
// the source alone, and keep.txt in the destination alone.
TEST_F(CloudFolderTransfersTest, AcrossAccountsAReplaceMergesIntoTheFolderThereFileByFile) {
  cloud_.dropbox.add_file("/Inbox/Notes/a.txt", "new");
  cloud_.dropbox.add_file("/Inbox/Notes/deep/b.txt", "bee");
  cloud_.graph.add_folder("/Docs", "Notes");
  cloud_.graph.add_file("/Docs/Notes", "a.txt", "old");
  cloud_.graph.add_file("/Docs/Notes", "keep.txt", "kept");
  const Destination onedrive_docs{
      Destination::Cloud{"od-acct", cloud_.docs_id, "/Docs", CloudProvider::kOneDrive}};

  const Json asked = run(false, "/Inbox/Notes", cloud_.dropbox_source, onedrive_docs,
                         "/Inbox/Notes", ConflictResolutions{});
  ASSERT_EQ(asked["type"], "conflicts") << asked.dump();
  // Asking about the clash has not changed the destination.
  EXPECT_EQ(graph_tree("/Docs/Notes"), (Tree{{"/a.txt", "old"}, {"/keep.txt", "kept"}}));

  // Keyed by the source folder, so one answer serves both the copy and the move below.
  const ConflictResolutions replace{{"/Inbox/Notes", ConflictResolution::kReplace}};
  const Json copied =
      run(false, "/Inbox/Notes", cloud_.dropbox_source, onedrive_docs, "/Inbox/Notes", replace);
  // Notes, a.txt, deep and deep/b.txt make four. keep.txt was there already and is not counted.
  EXPECT_EQ(copied["filesProcessed"], 4) << copied.dump();
  // The shared name has the source's content, and keep.txt is untouched. The move must give the
  // same tree, since the copy has already put everything there.
  const Tree merged = {
      {"/a.txt", "new"}, {"/deep", "/"}, {"/deep/b.txt", "bee"}, {"/keep.txt", "kept"}};
  EXPECT_EQ(graph_tree("/Docs/Notes"), merged);
  EXPECT_TRUE(cloud_.dropbox.entry_at("/Inbox/Notes/deep/b.txt"));

  // A move merges the same way onto what is there now, then removes its source.
  const Json moved =
      run(true, "/Inbox/Notes", cloud_.dropbox_source, onedrive_docs, "/Inbox/Notes", replace);
  EXPECT_EQ(moved["type"], "success") << moved.dump();
  EXPECT_EQ(graph_tree("/Docs/Notes"), merged);
  // The source folder is removed as a whole, after its items were merged a second time.
  EXPECT_FALSE(cloud_.dropbox.entry_at("/Inbox/Notes"));
  EXPECT_FALSE(staging_left());
}

// These folders belong to no source and are named by path. Their folders may merge with those at
// the destination, but with Replace::kNo a file there keeps its content.
TEST_F(CloudFolderTransfersTest, OutsideFoldersAreUploadedWithTheirTreesAndNeverReplaceAFile) {
  const fs::path outside = folder_.path() / "outside";
  write_file(outside / "Pack/one.txt", "1");
  write_file(outside / "Pack/two.txt", "2");
  write_file(outside / "Other/three.txt", "3");
  const std::string pack = (outside / "Pack").string();
  const std::string other = (outside / "Other").string();
  const Destination inbox{Destination::Cloud{"db-acct", "", "/Inbox", CloudProvider::kDropbox}};
  // Takes a list of paths, so one call can carry several folders, as a single drop would.
  auto upload = [&](std::vector<std::string> paths) {
    return Json(*copy_outside_items(paths, inbox, store::Replace::kNo, events_, catalogue_.db(),
                                    stores_, lock_));
  };
  // Each outside item counts once, whatever lies below it.
  EXPECT_EQ(upload({pack}),
            (Json{{"type", "success"}, {"filesProcessed", 1}, {"newFileIds", Json::array()}}));
  EXPECT_EQ(dropbox_tree("/Inbox/Pack"), (Tree{{"/one.txt", "1"}, {"/two.txt", "2"}}));
  EXPECT_THAT(changed_accounts(), ElementsAre("db-acct"));

  // A folder of that name there is merged into, but none of its files is replaced; a file that
  // fails inside a folder is listed under its own path while its folder stands.
  write_file(outside / "Pack/one.txt", "changed");
  cloud_.dropbox.intercept(
      [](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
        // The upload names its target in the header, so the fault can be limited to three.txt
        // while the other uploads go through.
        if (request.target.find("files/upload") != std::string::npos &&
            request.header("Dropbox-API-Arg").value_or("").find("three.txt") != std::string::npos) {
          return testing::Reply{.status = 503, .body = "busy"};
        }
        return std::nullopt;
      });
  // Both files of Pack fail here, also two.txt, whose content has not changed: a taken name is
  // enough, and the contents are not compared.
  const Json again = upload({pack, other});
  ASSERT_EQ(again["type"], "partial_success") << again.dump();
  // Both folders count as processed although no file in them was uploaded by this call, because
  // failures inside are listed apart.
  EXPECT_EQ(again["filesProcessed"], 2);
  std::vector<std::string> failed_paths;
  for (const Json& failed : again["failed"]) failed_paths.push_back(failed["path"]);
  // The order of the failures is left open, and each one carries the path of the file on disk, not
  // that of its folder.
  EXPECT_THAT(failed_paths, ::testing::UnorderedElementsAre(pack + "/one.txt", pack + "/two.txt",
                                                            other + "/three.txt"));
  // one.txt still reads "1" and not "changed", the text now in the local file.
  EXPECT_EQ(dropbox_tree("/Inbox/Pack"), (Tree{{"/one.txt", "1"}, {"/two.txt", "2"}}));
  // The folder was created before its file failed, and it stays without it.
  EXPECT_TRUE(cloud_.dropbox.entry_at("/Inbox/Other"));
  EXPECT_FALSE(cloud_.dropbox.entry_at("/Inbox/Other/three.txt"));
}

}  // namespace
}  // namespace kendrivel::operations
