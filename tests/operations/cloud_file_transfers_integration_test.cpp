// Copies and moves of catalogued files between local folders and cloud accounts, through the
// file operation engine against the fake Graph and Dropbox services (tokens in a private GNOME
// Keyring): the replies and their texts, what ends up on disk and at the provider, and the
// catalogue rows on both sides, faults included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "credentials/credential_store.h"
#include "operations/file_transfer.h"
#include "operations/folder_transfer.h"
#include "store/registry.h"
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
using ::testing::HasSubstr;
using testing::ScopedEnv;
using testing::TempDir;

// Reads in binary so that the bytes are compared as they are. A file that is missing reads as an
// empty string, so a comparison with some text also proves that the file exists.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Makes the parent folders first, since an output stream creates a file but no directory. The
// stream is a temporary that closes at the end of its statement, so the content is on disk when
// the call returns.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class CloudFileTransfersTest : public ::testing::Test {
 protected:
  // One keyring serves the whole suite and is started before the first fixture is built. The raw
  // pointer owns it, and TearDownTestSuite is the place that frees it.
  static void SetUpTestSuite() { keyring_ = new testing::PrivateSecretService(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  // The temp path is made canonical because catalogue rows are compared as plain strings below: a
  // symlink in the path would give one file two spellings. The body runs after the members are
  // built, so the catalogue and the fake services are ready for it.
  CloudFileTransfersTest() : root_(fs::canonical(folder_.path()) / "Local") {
    fs::create_directories(root_);
    local_ = catalogue_.add_local_source("Local", root_.string());
    cloud_.dropbox.add_folder("/Inbox");
  }

  // Puts the file on disk before its row is added under the absolute path. The returned row id is
  // what run() takes to name the file.
  int64_t local_file(const std::string& name, std::string_view content) {
    write_text(root_ / name, content);
    return catalogue_.add_file(local_, (root_ / name).string());
  }
  // The item is created at the provider first, because the id it gets there goes into the row as
  // the remote id. rows() later shows that id behind the equals sign.
  int64_t onedrive_file(const std::string& name, std::string content) {
    const std::string id = cloud_.graph.add_file("/Docs", name, std::move(content));
    return catalogue_.add_file(cloud_.onedrive_source, "/Docs/" + name, std::nullopt, id);
  }
  // The second field, which holds a folder id for OneDrive destinations, stays empty here: the
  // Dropbox folder is named by its path alone.
  Destination dropbox_inbox() const {
    return {Destination::Cloud{"db-acct", "", "/Inbox", CloudProvider::kDropbox}};
  }
  // Runs one transfer as a move or a copy and turns its answer into JSON. An answer of type error
  // or conflicts is a normal return for the test to examine; a call that yields no answer fails
  // the test and gives a null JSON value.
  Json run(bool move, std::vector<int64_t> ids, Destination destination,
           std::optional<ConflictResolutions> resolutions = std::nullopt) {
    FileTransfer transfer{std::move(ids), std::move(destination), std::move(resolutions), true};
    auto reply = move ? move_files(transfer, events_, catalogue_.db(), stores_, lock_)
                      : copy_files(transfer, events_, catalogue_.db(), stores_, lock_);
    // An EXPECT and not an ASSERT, because a fatal assertion can stand only in a function that
    // returns void. The message is read from the error just when the check fails.
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? Json(*reply) : Json();
  }
  // The catalogue rows of a source as "path=remote id".
  std::vector<std::string> rows(int64_t source) const {
    // Joining NULL to text gives NULL in SQL, so coalesce is needed to keep a row without a remote
    // id, which then reads as its path and a bare equals sign. Sorting by path lets the tests
    // compare the whole list.
    auto found = catalogue_.db().with_reader([&](persistence::Connection& conn) {
      return conn.query_rows(
          "SELECT path || '=' || coalesce(remote_id, '') FROM files WHERE source_id = ?1 "
          "ORDER BY path",
          [](const persistence::Row& row) { return row.text(0); }, source);
    });
    EXPECT_TRUE(found) << found.error().message();
    return found ? *found : std::vector<std::string>{};
  }

  static testing::PrivateSecretService* keyring_;
  // The order of these members matters, since they are built from top to bottom and destroyed in
  // reverse. The folder comes first because root_ and runtime_ take their paths from it, and
  // catalogue_ comes before cloud_ and stores_, which are built on it.
  TempDir folder_;
  fs::path root_;
  // Points the runtime directory at the test's own folder, beside Local and not inside it. The
  // check for leftover temporary downloads looks below this path.
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", folder_.path().string()};
  testing::TestCatalogue catalogue_;
  testing::CloudAccounts cloud_{catalogue_};
  const store::StoreRegistry stores_{catalogue_.db(), nullptr};
  RecordingEventSink events_;
  LockManager lock_;
  int64_t local_ = 0;
};

testing::PrivateSecretService* CloudFileTransfersTest::keyring_ = nullptr;

// Copies one file to OneDrive and moves another to Dropbox, so that the two operations can be told
// apart by what stays on disk and in the local rows.
TEST_F(CloudFileTransfersTest, LocalFilesCopyAndMoveIntoCloudFoldersWithTheirRows) {
  const int64_t a = local_file("a.txt", "alpha");
  const int64_t b = local_file("b.txt", "beta");
  EXPECT_EQ(run(false, {a}, cloud_.onedrive_docs())["type"], "success");
  EXPECT_EQ(cloud_.graph.item_at("/Docs/a.txt")->content, "alpha");
  EXPECT_TRUE(fs::exists(root_ / "a.txt"));

  const Json moved = run(true, {b}, dropbox_inbox());
  EXPECT_EQ(moved["type"], "success") << moved.dump();
  EXPECT_EQ(cloud_.dropbox.entry_at("/Inbox/b.txt")->content, "beta");
  EXPECT_FALSE(fs::exists(root_ / "b.txt"));
  // The row of b.txt left with its file, while the copied a.txt keeps its row, still without a
  // remote id.
  EXPECT_EQ(rows(local_), std::vector<std::string>{(root_ / "a.txt").string() + "="});
  // The row made by the upload lies under the account's source, with the cloud path and the id
  // that the provider gave the new item.
  EXPECT_EQ(rows(cloud_.onedrive_source),
            std::vector<std::string>{"/Docs/a.txt=" + cloud_.graph.item_at("/Docs/a.txt")->id});
  EXPECT_EQ(rows(cloud_.dropbox_source),
            std::vector<std::string>{"/Inbox/b.txt=" + cloud_.dropbox.entry_at("/Inbox/b.txt")->id});
}

// Takes one clash through its stages: unanswered, kept as both, replaced, and finally skipped with
// a second file.
TEST_F(CloudFileTransfersTest, ClashesComeBackAndTheirAnswersKeepBothOrReplace) {
  const int64_t a = local_file("a.txt", "new");
  cloud_.graph.add_file("/Docs", "a.txt", "old");
  // With this name taken as well, keeping both has to count past 2: a.txt and a (2).txt exist, so
  // the new file becomes a (3).txt.
  cloud_.graph.add_file("/Docs", "a (2).txt", "taken");
  // Answers are keyed by the path of the source file, here the absolute local path, and not by the
  // destination shown in the conflict.
  const std::string path = (root_ / "a.txt").string();

  const Json clash = run(true, {a}, cloud_.onedrive_docs());
  EXPECT_EQ(clash["type"], "conflicts") << clash.dump();
  EXPECT_EQ(clash["conflicts"][0]["destinationPath"], "cloud:/Docs/a.txt");
  EXPECT_EQ(clash["conflicts"][0]["canReplace"], true);
  // The size is that of the file already at the destination, the three bytes of "old".
  EXPECT_EQ(clash["conflicts"][0]["destinationSize"], 3);
  // The run was a move, but a clash without an answer stops it before the source is touched.
  EXPECT_TRUE(fs::exists(path));

  // A copy and not a move, so that a.txt is still on disk for the replacing move that follows.
  EXPECT_EQ(run(false, {a}, cloud_.onedrive_docs(),
                ConflictResolutions{{path, ConflictResolution::kKeepBoth}})["type"],
            "success");
  EXPECT_EQ(cloud_.graph.item_at("/Docs/a (3).txt")->content, "new");
  EXPECT_EQ(cloud_.graph.item_at("/Docs/a (2).txt")->content, "taken");

  EXPECT_EQ(run(true, {a}, cloud_.onedrive_docs(),
                ConflictResolutions{{path, ConflictResolution::kReplace}})["type"],
            "success");
  EXPECT_EQ(cloud_.graph.item_at("/Docs/a.txt")->content, "new");
  EXPECT_FALSE(fs::exists(path));

  const int64_t c = local_file("c.txt", "c");
  cloud_.graph.add_file("/Docs", "c.txt", "old c");
  // Skipping counts as success even though nothing moves: the local file stays and the cloud file
  // keeps its old content.
  EXPECT_EQ(
      run(true, {c}, cloud_.onedrive_docs(),
          ConflictResolutions{{(root_ / "c.txt").string(), ConflictResolution::kSkip}})["type"],
      "success");
  EXPECT_TRUE(fs::exists(root_ / "c.txt"));
  EXPECT_EQ(cloud_.graph.item_at("/Docs/c.txt")->content, "old c");
}

// Brings one file down and sends another from OneDrive to Dropbox. The copied report.pdf is then
// moved onto its own local copy, which is why that run needs an answer.
TEST_F(CloudFileTransfersTest, CloudFilesComeDownToLocalFoldersAndAcrossAccounts) {
  const int64_t report = onedrive_file("report.pdf", "pdf");
  const int64_t notes = onedrive_file("notes.txt", "notes");
  EXPECT_EQ(run(false, {report}, {Destination::Local{root_.string()}})["type"], "success");
  EXPECT_EQ(file_text(root_ / "report.pdf"), "pdf");
  EXPECT_TRUE(cloud_.graph.item_at("/Docs/report.pdf"));

  const Json moved = run(true, {notes}, dropbox_inbox());
  EXPECT_EQ(moved["type"], "success") << moved.dump();
  EXPECT_EQ(cloud_.dropbox.entry_at("/Inbox/notes.txt")->content, "notes");
  EXPECT_FALSE(cloud_.graph.item_at("/Docs/notes.txt"));

  // For a cloud source the answer is keyed by the cloud path, although the clash is with a file on
  // the local disk.
  const Json down = run(true, {report}, {Destination::Local{root_.string()}},
                        ConflictResolutions{{"/Docs/report.pdf", ConflictResolution::kReplace}});
  EXPECT_EQ(down["type"], "success") << down.dump();
  EXPECT_FALSE(cloud_.graph.item_at("/Docs/report.pdf"));
  EXPECT_EQ(rows(cloud_.onedrive_source), std::vector<std::string>{});
  // report.pdf arrived twice, by the copy and by the replacing move, and still has a single local
  // row.
  EXPECT_EQ(rows(local_), std::vector<std::string>{(root_ / "report.pdf").string() + "="});
  EXPECT_EQ(
      rows(cloud_.dropbox_source),
      std::vector<std::string>{"/Inbox/notes.txt=" + cloud_.dropbox.entry_at("/Inbox/notes.txt")->id});
  // is_empty throws when the path does not exist, so this check also relies on the directory
  // having been created by then.
  EXPECT_TRUE(fs::is_empty(folder_.path() / "com.kendrivel")) << "a temporary download was left";
}

TEST_F(CloudFileTransfersTest, FaultsMidTransferLoseNothingOnEitherSide) {
  // A name that appears at the provider between the probe and the upload is not overwritten,
  // and the local file of the move stays.
  const int64_t a = local_file("a.txt", "mine");
  // The callback sees a request before the fake service handles it, and an empty return lets the
  // request go on. It adds the rival file on the first PUT; the item_at test keeps it from adding
  // another when the upload is tried again.
  cloud_.graph.intercept([&](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
    if (request.method == "PUT" && !cloud_.graph.item_at("/Docs/a.txt")) {
      cloud_.graph.add_file("/Docs", "a.txt", "theirs");
    }
    return std::nullopt;
  });
  const Json raced = run(true, {a}, cloud_.onedrive_docs());
  EXPECT_EQ(raced["type"], "error") << raced.dump();
  EXPECT_THAT(raced["message"].get<std::string>(),
              HasSubstr("Failed to upload file to cloud: API error (409)"));
  EXPECT_EQ(cloud_.graph.item_at("/Docs/a.txt")->content, "theirs");
  EXPECT_EQ(file_text(root_ / "a.txt"), "mine");
  cloud_.graph.intercept(nullptr);

  // A throttled download leaves the local file it would have replaced as it was, and the cloud
  // file where it was.
  const int64_t b = onedrive_file("b.txt", "cloud b");
  // This file is on disk without a catalogue row, so the transfer has to spare a file that the
  // catalogue does not know.
  write_text(root_ / "b.txt", "local b");
  // A single planned fault, used up by the move below, so that the same move can get through its
  // download later in the test.
  cloud_.graph.faults().fail_next(
      {testing::FakeGraph::throttling("7200")});  // longer than anyone waits for one file
  const Json throttled = run(true, {b}, {Destination::Local{root_.string()}},
                             ConflictResolutions{{"/Docs/b.txt", ConflictResolution::kReplace}});
  EXPECT_EQ(throttled["type"], "error") << throttled.dump();
  EXPECT_EQ(file_text(root_ / "b.txt"), "local b");
  EXPECT_EQ(cloud_.graph.item_at("/Docs/b.txt")->content, "cloud b");

  // A deletion the provider refuses after the download keeps both copies and reports it.
  cloud_.graph.intercept([](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
    // Refuses deletions and nothing else, so the download completes and the local file is replaced
    // before the fault strikes.
    if (request.method == "DELETE") return testing::Reply{.status = 503, .body = "busy"};
    return std::nullopt;
  });
  const Json kept = run(true, {b}, {Destination::Local{root_.string()}},
                        ConflictResolutions{{"/Docs/b.txt", ConflictResolution::kReplace}});
  // The content has arrived but the source could not be removed, so the move is neither a success
  // nor an error.
  EXPECT_EQ(kept["type"], "partial_success") << kept.dump();
  EXPECT_EQ(kept["failed"][0]["error"], "Failed to delete cloud file: API error (503): busy");
  EXPECT_EQ(file_text(root_ / "b.txt"), "cloud b");
  EXPECT_EQ(cloud_.graph.item_at("/Docs/b.txt")->content, "cloud b");
  // The cloud row has to stay as long as the file is still at the provider. The id is left out of
  // the comparison.
  EXPECT_THAT(rows(cloud_.onedrive_source), ::testing::Contains(HasSubstr("/Docs/b.txt=")));
}

// Source and destination share an account here. A copy must end with two items and two rows,
// whereas a move must carry the existing row along.
TEST_F(CloudFileTransfersTest, InsideOneAccountTheProviderCopiesAndMovesTheItem) {
  const std::string archive = cloud_.graph.add_folder("/", "Archive");
  const int64_t a = onedrive_file("a.txt", "alpha");
  const Destination to_archive{
      Destination::Cloud{"od-acct", archive, "/Archive", CloudProvider::kOneDrive}};
  EXPECT_EQ(run(false, {a}, to_archive)["type"], "success");
  EXPECT_EQ(cloud_.graph.item_at("/Archive/a.txt")->content, "alpha");
  EXPECT_EQ(rows(cloud_.onedrive_source),
            (std::vector<std::string>{"/Archive/a.txt=" + cloud_.graph.item_at("/Archive/a.txt")->id,
                                      "/Docs/a.txt=" + cloud_.graph.item_at("/Docs/a.txt")->id}));
  // The name is taken now: a replace puts the whole new content in place of the copy there,
  // whose row gives way to the new one.
  cloud_.graph.edit_file(cloud_.graph.item_at("/Docs/a.txt")->id, "alpha 2");
  // The source was edited to "alpha 2" beforehand, so the archive can show that text only if its
  // content was really replaced.
  const Json again = run(false, {a}, to_archive,
                         ConflictResolutions{{"/Docs/a.txt", ConflictResolution::kReplace}});
  EXPECT_EQ(again["type"], "success") << again.dump();
  EXPECT_EQ(cloud_.graph.item_at("/Archive/a.txt")->content, "alpha 2");
  EXPECT_EQ(cloud_.graph.item_at("/Docs/a.txt")->content, "alpha 2");
  // Still two rows and not three. The ids are read from the provider again, so the check holds
  // whether or not the replacement changed them.
  EXPECT_EQ(rows(cloud_.onedrive_source),
            (std::vector<std::string>{"/Archive/a.txt=" + cloud_.graph.item_at("/Archive/a.txt")->id,
                                      "/Docs/a.txt=" + cloud_.graph.item_at("/Docs/a.txt")->id}));

  cloud_.dropbox.add_file("/Inbox/x.txt", "x");
  const int64_t x = catalogue_.add_file(cloud_.dropbox_source, "/Inbox/x.txt", std::nullopt,
                                        cloud_.dropbox.entry_at("/Inbox/x.txt")->id);
  cloud_.dropbox.add_folder("/Done");
  const Json moved =
      run(true, {x}, {Destination::Cloud{"db-acct", "", "/Done", CloudProvider::kDropbox}});
  EXPECT_EQ(moved["type"], "success") << moved.dump();
  EXPECT_FALSE(cloud_.dropbox.entry_at("/Inbox/x.txt"));
  EXPECT_EQ(cloud_.dropbox.entry_at("/Done/x.txt")->content, "x");
  // The id is the one returned when the row was added, so the move updated that row in place and
  // did not delete it and insert another.
  EXPECT_EQ(catalogue_.scalar("SELECT id FROM files WHERE path = '/Done/x.txt'"), x)
      << "the moved row keeps its id";
}

// These files belong to no source and have no row, so they are passed as paths through
// copy_outside_items and not as ids through run().
TEST_F(CloudFileTransfersTest, OutsideFilesAreUploadedWithoutOverwritingAndTheAccountIsAnnounced) {
  const fs::path outside = folder_.path() / "outside";
  write_text(outside / "new.txt", "new");
  write_text(outside / "taken.txt", "mine");
  cloud_.dropbox.add_file("/Inbox/taken.txt", "theirs");
  // One path for each outcome, in this order: a file that uploads, one whose name is taken, and
  // one that does not exist.
  const std::vector<std::string> paths = {(outside / "new.txt").string(),
                                          (outside / "taken.txt").string(),
                                          (outside / "none.txt").string()};
  const Destination inbox{Destination::Cloud{"db-acct", "", "/Inbox", CloudProvider::kDropbox}};
  const Json reply = Json(*copy_outside_items(paths, inbox, store::Replace::kNo, events_,
                                              catalogue_.db(), stores_, lock_));
  EXPECT_EQ(reply["type"], "partial_success") << reply.dump();
  // Of the three paths one arrives and two fail, and the failures are listed in the order of the
  // paths.
  EXPECT_EQ(reply["filesProcessed"], 1);
  EXPECT_THAT(reply["failed"][0]["error"].get<std::string>(),
              HasSubstr("Failed to upload file to cloud: API error (409)"));
  EXPECT_EQ(reply["failed"][1], (Json{{"path", paths[2]}, {"error", "File not found"}}));
  EXPECT_EQ(cloud_.dropbox.entry_at("/Inbox/new.txt")->content, "new");
  EXPECT_EQ(cloud_.dropbox.entry_at("/Inbox/taken.txt")->content, "theirs");
  // The account is announced once for the whole drop, not once for each file.
  EXPECT_EQ(events_.payloads_of("cloud-files-changed"),
            (std::vector<Json>{Json{{"account_id", "db-acct"}}}));
  EXPECT_EQ(events_.payloads_of("file-operation-progress").back()["status"], "completed");

  // A drop of which nothing arrived ends its card and still has the account synchronised.
  events_.clear();
  // With no file uploaded the reply is an error whose message joins path and reason, not a partial
  // success with a list. The events were cleared first, so those checked below come from this
  // call.
  const Json none = Json(*copy_outside_items({paths[2]}, inbox, store::Replace::kNo, events_,
                                             catalogue_.db(), stores_, lock_));
  EXPECT_EQ(none,
            (Json{{"type", "error"},
                  {"message", "All files failed to copy: " + paths[2] + ": File not found"}}));
  EXPECT_EQ(events_.payloads_of("file-operation-progress").back()["status"], "completed");
  EXPECT_EQ(events_.payloads_of("cloud-files-changed"),
            (std::vector<Json>{Json{{"account_id", "db-acct"}}}));
}

}  // namespace
}  // namespace kendrivel::operations
