// File operations on network sources against real servers: Apache mod_dav and rclone for WebDAV,
// s3rver behind the signature-checking proxy for S3; the fake Graph and Dropbox services where
// cloud accounts are on the other side. Each test gets sources of its own (a folder
// of the WebDAV server, a prefix of the bucket) with their secrets in a private Secret Service,
// and checks the server's tree, file by file, and the catalogue against it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "credentials/credential_store.h"
#include "models/event_names.h"
#include "network/registry.h"
#include "operations/deletes.h"
#include "operations/file_transfer.h"
#include "operations/folder_transfer.h"
#include "operations/renames.h"
#include "persistence/sources.h"
#include "sources/network_sync.h"
#include "store/registry.h"
#include "support/capability.h"
#include "support/catalogue.h"
#include "support/mounts.h"
#include "support/network_peers.h"
#include "support/temp_dir.h"
#include "support/webdav_servers.h"
#include "util/task_runner.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using models::ConflictResolution;
using models::Destination;
using testing::read_file;
using testing::write_file;

using Tree = testing::RemoteTree;
using testing::files_of;

testing::NetworkPeers* servers = nullptr;

class NetworkTransfers : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    static testing::NetworkPeers started({.rclone = true, .s3 = true});
    servers = &started;
  }

  NetworkTransfers() { testing::register_network_connectors(registry_, catalogue_.db()); }

  std::string test_name() const {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    return name;
  }

  // A new network source of the given kind ("apache", "rclone", "s3") rooted in a folder of its
  // own.
  int64_t add_source(const std::string& kind, const std::string& label) {
    return servers->add_source(catalogue_.db(), kind, test_name() + "_" + label, label);
  }

  network::ResolvedNetworkSource resolved(int64_t source_id) const {
    auto source = network::resolve_network_source(catalogue_.db(), registry_, source_id);
    EXPECT_TRUE(source) << source.error().message();
    return *source;
  }

  void put(int64_t source_id, const std::string& path, const std::string& content) {
    testing::put_remote_file(resolved(source_id), path, content, local_.path());
  }

  Tree server_tree(int64_t source_id) const {
    return testing::remote_tree(resolved(source_id), local_.path());
  }

  // Catalogue rows written as a listing would: every file with its size.
  void index(int64_t source_id) {
    for (const auto& entry : testing::remote_entries(resolved(source_id))) {
      if (!entry.is_dir) testing::record_remote_file(catalogue_.db(), source_id, entry);
    }
  }

  // The catalogue's files of the source as path -> size, and the file count the source row says.
  std::map<std::string, int64_t> catalogued(int64_t source_id) const {
    std::map<std::string, int64_t> rows;
    auto read = catalogue_.db().with_reader([&](persistence::Connection& conn) {
      return conn.query_rows(
          "SELECT path, size FROM files WHERE source_id = ?1",
          [](const persistence::Row& row) -> Result<std::pair<std::string, int64_t>> {
            return std::pair{row.text(0), row.int64(1)};
          },
          source_id);
    });
    EXPECT_TRUE(read) << read.error().message();
    if (read) rows.insert(read->begin(), read->end());
    EXPECT_EQ(catalogue_.scalar("SELECT file_count FROM sources WHERE id = ?1", source_id),
              static_cast<int64_t>(rows.size()));
    return rows;
  }

  // The catalogue agrees with the server file for file, below `folder` when one is given.
  void expect_catalogue_matches(int64_t source_id, const std::string& folder = "") {
    const auto within = [&](const std::string& path) { return path.starts_with(folder + "/"); };
    std::map<std::string, int64_t> expected;
    for (const auto& [path, content] : server_tree(source_id)) {
      if (!path.ends_with("/") && within(path)) {
        expected[path] = static_cast<int64_t>(content.size());
      }
    }
    std::map<std::string, int64_t> rows = catalogued(source_id);
    std::erase_if(rows, [&](const auto& row) { return !within(row.first); });
    EXPECT_EQ(rows, expected);
  }

  int64_t file_id(int64_t source_id, const std::string& path) const {
    return catalogue_
        .scalar("SELECT id FROM files WHERE source_id = ?1 AND path = ?2", source_id, path)
        .value_or(0);
  }

  // A copy or move of the files; `events` receives the operation's events in place of events_.
  Json copy(std::vector<int64_t> ids, Destination to,
            std::optional<ConflictResolutions> answers = std::nullopt, bool move = false,
            EventSink* events = nullptr) {
    FileTransfer transfer{std::move(ids), std::move(to), std::move(answers), true};
    EventSink& sink = events != nullptr ? *events : events_;
    auto reply = move ? move_files(transfer, sink, catalogue_.db(), stores_, lock_)
                      : copy_files(transfer, sink, catalogue_.db(), stores_, lock_);
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? Json(*reply) : Json();
  }

  testing::TestCatalogue catalogue_;
  network::ConnectorRegistry registry_;
  const store::StoreRegistry stores_{catalogue_.db(), &registry_};
  RecordingEventSink events_;
  LockManager lock_;
  testing::TempDir local_;
};

Destination into(int64_t source_id, std::string folder) {
  return {Destination::Network{static_cast<uint64_t>(source_id), std::move(folder)}};
}

// One file copied onto a taken name in another folder of the same source: the clash is asked
// first, then each answer does what it says; the old content is never lost on the way.
TEST_P(NetworkTransfers, CopyOntoATakenNameFollowsEachAnswer) {
  const int64_t source = add_source(GetParam(), "src");
  put(source, "/x/a.txt", "new content");
  put(source, "/y/a.txt", "old");
  index(source);
  const int64_t id = file_id(source, "/x/a.txt");

  const Json asked = copy({id}, into(source, "/y"));
  ASSERT_EQ(asked["type"], "conflicts") << asked.dump();
  EXPECT_EQ(asked["conflicts"][0]["destinationPath"], "network:/y/a.txt");
  EXPECT_EQ(asked["conflicts"][0]["canReplace"], true);

  EXPECT_EQ(copy({id}, into(source, "/y"),
                 ConflictResolutions{{"/x/a.txt", ConflictResolution::kSkip}})["type"],
            "success");
  EXPECT_EQ(server_tree(source)["/y/a.txt"], "old");

  EXPECT_EQ(
      copy({id}, into(source, "/y"),
           ConflictResolutions{{"/x/a.txt", ConflictResolution::kKeepBoth}})["filesProcessed"],
      1);
  EXPECT_EQ(copy({id}, into(source, "/y"),
                 ConflictResolutions{{"/x/a.txt", ConflictResolution::kReplace}})["filesProcessed"],
            1);
  EXPECT_EQ(files_of(server_tree(source)), (Tree{{"/x/a.txt", "new content"},
                                                 {"/y/a.txt", "new content"},
                                                 {"/y/a (2).txt", "new content"}}));
  expect_catalogue_matches(source);
}

// Between sources of different kinds, and out to a local folder and back: the bytes arrive
// whole and each side's catalogue follows.
TEST_P(NetworkTransfers, FilesTravelBetweenSourcesAndTheLocalDisk) {
  const int64_t source = add_source(GetParam(), "src");
  const int64_t other = add_source(GetParam() == "s3" ? "apache" : "s3", "other");
  put(source, "/docs/report.txt", std::string(100000, 'r'));
  index(source);
  const int64_t id = file_id(source, "/docs/report.txt");

  EXPECT_EQ(copy({id}, into(other, "/"))["filesProcessed"], 1);
  EXPECT_EQ(files_of(server_tree(other)), (Tree{{"/report.txt", std::string(100000, 'r')}}));
  expect_catalogue_matches(other);

  const fs::path folder = local_.path() / "out";
  fs::create_directories(folder);
  EXPECT_EQ(copy({id}, {Destination::Local{folder.string()}})["filesProcessed"], 1);
  EXPECT_EQ(read_file(folder / "report.txt"), std::string(100000, 'r'));

  // Moved out: gone from the server and from the catalogue, whole on the other side.
  const int64_t moved = file_id(other, "/report.txt");
  const Json reply = copy({moved}, into(source, "/docs"),
                          ConflictResolutions{{"/report.txt", ConflictResolution::kKeepBoth}},
                          /*move=*/true);
  EXPECT_EQ(reply["filesProcessed"], 1) << reply.dump();
  EXPECT_TRUE(files_of(server_tree(other)).empty());
  EXPECT_EQ(server_tree(source)["/docs/report (2).txt"], std::string(100000, 'r'));
  expect_catalogue_matches(other);
  expect_catalogue_matches(source);
}

// A move inside one source is done by the server and keeps the row (and with it tags).
TEST_P(NetworkTransfers, AMoveInsideOneSourceKeepsTheRow) {
  const int64_t source = add_source(GetParam(), "src");
  put(source, "/a/one.txt", "1");
  put(source, "/b/keep.txt", "k");
  index(source);
  const int64_t id = file_id(source, "/a/one.txt");
  const Json reply = copy({id}, into(source, "/b"), std::nullopt, /*move=*/true);
  EXPECT_EQ(reply["newFileIds"], Json::array({id})) << reply.dump();
  EXPECT_EQ(file_id(source, "/b/one.txt"), id);
  EXPECT_EQ(server_tree(source).count("/a/one.txt"), 0u);
  expect_catalogue_matches(source);
}

// Folders: a local tree uploaded, copied to another source, moved inside one, and downloaded;
// every route ends with the same files on both sides.
TEST_P(NetworkTransfers, FoldersCopyAndMoveOnEveryRoute) {
  const int64_t source = add_source(GetParam(), "src");
  const int64_t other = add_source(GetParam() == "s3" ? "rclone" : "s3", "other");
  const fs::path tree = local_.path() / "Album";
  write_file(tree / "cover.jpg", "jpg");
  write_file(tree / "disc 1" / "track_01%.flac", std::string(70000, 't'));
  fs::create_directories(tree / "empty");
  const int64_t local_source = catalogue_.add_local_source("Local", local_.path().string());

  auto transfer = [&](int64_t from, std::string path, Destination to, bool move,
                      std::optional<ConflictResolutions> answers = std::nullopt) {
    FolderTransfer folder{path, from, std::move(to), false, std::nullopt, answers};
    auto reply = move ? move_folder_to(folder, events_, catalogue_.db(), stores_, lock_)
                      : copy_folder_to(folder, events_, catalogue_.db(), stores_, lock_);
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? Json(*reply) : Json();
  };
  // The folder and every item below it count once each.
  EXPECT_EQ(transfer(local_source, tree.string(), into(source, "/"), false)["filesProcessed"], 5);
  EXPECT_EQ(files_of(server_tree(source)),
            (Tree{{"/Album/cover.jpg", "jpg"},
                  {"/Album/disc 1/track_01%.flac", std::string(70000, 't')}}));
  expect_catalogue_matches(source);

  // A second copy finds the name taken and asks; keep both makes "Album (2)".
  EXPECT_EQ(transfer(local_source, tree.string(), into(source, "/"), false,
                     ConflictResolutions{})["type"],
            "conflicts");
  EXPECT_EQ(transfer(local_source, tree.string(), into(source, "/"), false,
                     ConflictResolutions{
                         {tree.string(), ConflictResolution::kKeepBoth}})["filesProcessed"],
            5);
  EXPECT_EQ(server_tree(source)["/Album (2)/disc 1/track_01%.flac"], std::string(70000, 't'));

  // Across sources, then inside one, then down to the disk.
  EXPECT_EQ(transfer(source, "/Album (2)", into(other, "/"), true)["filesProcessed"], 5);
  EXPECT_EQ(server_tree(source).count("/Album (2)/cover.jpg"), 0u);
  EXPECT_EQ(server_tree(other)["/Album (2)/cover.jpg"], "jpg");
  put(other, "/Shelf/x.txt", "x");
  // Inside one source the server moves the folder in one step.
  EXPECT_EQ(transfer(other, "/Album (2)", into(other, "/Shelf"), true)["filesProcessed"], 1);
  EXPECT_EQ(server_tree(other)["/Shelf/Album (2)/disc 1/track_01%.flac"], std::string(70000, 't'));
  const fs::path down = local_.path() / "down";
  fs::create_directories(down);
  EXPECT_EQ(transfer(other, "/Shelf", {Destination::Local{down.string()}}, false)["filesProcessed"],
            7);
  EXPECT_EQ(read_file(down / "Shelf" / "Album (2)" / "cover.jpg"), "jpg");
  expect_catalogue_matches(source);
  index(other);
  expect_catalogue_matches(other);
}

// New folders, renames and deletes, with their refusals.
TEST_P(NetworkTransfers, NewFolderRenameAndDelete) {
  const int64_t source = add_source(GetParam(), "src");
  put(source, "/a_b/in.txt", "1");
  put(source, "/axb/keep.txt", "2");
  put(source, "/docs/old.txt", "3");
  put(source, "/docs/taken.txt", "4");
  index(source);

  EXPECT_EQ(Json(create_network_folder(source, "", "New", catalogue_.db(), stores_, lock_)),
            (Json{{"type", "success"}, {"path", "/New"}}));
  EXPECT_EQ(Json(create_network_folder(source, "/docs/", "old.txt", catalogue_.db(), stores_,
                                       lock_))["type"],
            "already_exists");

  const int64_t old_id = file_id(source, "/docs/old.txt");
  auto renamed = rename_file(old_id, "new.txt", catalogue_.db(), stores_, lock_);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(Json(*renamed), (Json{{"type", "success"}, {"newPath", "/docs/new.txt"}}));
  EXPECT_EQ(file_id(source, "/docs/new.txt"), old_id);
  auto clash = rename_file(old_id, "taken.txt", catalogue_.db(), stores_, lock_);
  ASSERT_TRUE(clash);
  EXPECT_EQ(Json(*clash)["type"], "conflict");

  auto folder =
      rename_folder("/docs", "papers", std::nullopt, source, catalogue_.db(), stores_, lock_);
  ASSERT_TRUE(folder);
  EXPECT_EQ(Json(*folder)["newPath"], "/papers");
  EXPECT_EQ(file_id(source, "/papers/new.txt"), old_id);

  const auto delete_folder = [&](std::string_view path) {
    TaskRunner runner;
    return Json(
        delete_network_folder(source, path, events_, catalogue_.db(), stores_, lock_, runner));
  };
  EXPECT_EQ(delete_folder("/")["type"], "source_root");
  events_.clear();
  EXPECT_EQ(delete_folder("/a_b")["type"], "success");
  // The sidebar learns the lowered count.
  EXPECT_EQ(events_.payloads_of("source-counts-changed"),
            (std::vector<Json>{{{"sourceId", source}, {"fileCount", 3}}}));
  // Already gone from the server (another client removed it): the folder is gone, as asked.
  EXPECT_EQ(delete_folder("/a_b")["type"], "success");
  TaskRunner runner;
  auto deleted = delete_files({file_id(source, "/papers/taken.txt")}, events_, catalogue_.db(),
                              stores_, lock_, runner);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(Json(*deleted)["filesProcessed"], 1);
  const Tree tree = server_tree(source);
  EXPECT_EQ(tree.count("/a_b/in.txt"), 0u);
  EXPECT_EQ(tree.at("/axb/keep.txt"), "2");
  EXPECT_EQ(tree.at("/papers/new.txt"), "3");
  EXPECT_EQ(tree.count("/papers/taken.txt"), 0u);
  expect_catalogue_matches(source);
}

// Outside files and folders dropped into a network folder.
TEST_P(NetworkTransfers, OutsideFilesAreImported) {
  const int64_t source = add_source(GetParam(), "src");
  write_file(local_.path() / "drop" / "note.md", "# hi");
  write_file(local_.path() / "drop" / "pics" / "p.png", "png");
  EXPECT_EQ(Json(create_network_folder(source, "/", "in", catalogue_.db(), stores_, lock_))["type"],
            "success");
  auto reply = copy_outside_items(
      {(local_.path() / "drop" / "note.md").string(), (local_.path() / "drop" / "pics").string(),
       (local_.path() / "missing").string()},
      into(source, "/in/"), store::Replace::kYes, events_, catalogue_.db(), stores_, lock_);
  ASSERT_TRUE(reply);
  const Json json = Json(*reply);
  EXPECT_EQ(json["type"], "partial_success") << json.dump();
  EXPECT_EQ(json["filesProcessed"], 2);
  EXPECT_EQ(json["failed"][0]["error"], "File not found");
  EXPECT_EQ(server_tree(source)["/in/pics/p.png"], "png");
  expect_catalogue_matches(source);
}

INSTANTIATE_TEST_SUITE_P(Servers, NetworkTransfers, ::testing::Values("apache", "rclone", "s3"),
                         [](const auto& info) { return info.param; });

// Faults on the way: whatever stops a replace, the file it was to replace stays whole, and no
// temporary object or half-written file is left where a user would see it.
class NetworkFaults : public NetworkTransfers {};

TEST_P(NetworkFaults, AReplaceThatCannotFinishKeepsTheOldFile) {
  const int64_t source = add_source("apache", "src");
  put(source, "/small/keep.txt", "the old content");
  testing::SmallVolume volume(servers->apache.data() / (test_name() + "_src") / "small" / "full",
                              "size=64k");
  REQUIRE_CAPABILITY(volume.mounted()) << "cannot mount a tmpfs here";
  servers->apache.share_data();
  put(source, "/small/full/keep.txt", "the old content");
  index(source);
  const fs::path big = local_.path() / "keep.txt";
  write_file(big, std::string(256 * 1024, 'n'));
  const int64_t local_source = catalogue_.add_local_source("Local", local_.path().string());
  const int64_t id = catalogue_.add_file(local_source, big.string());

  // 507 from the full volume.
  const Json full = copy({id}, into(source, "/small/full"),
                         ConflictResolutions{{big.string(), ConflictResolution::kReplace}});
  EXPECT_EQ(full["type"], "error") << full.dump();
  EXPECT_EQ(full["message"], "Not enough storage space on the server: PUT (HTTP 507)");
  Tree tree = server_tree(source);
  EXPECT_EQ(tree["/small/full/keep.txt"], "the old content");
  EXPECT_EQ(tree.count("/small/full/keep.txt.kendrivel-tmp"), 0u);
  expect_catalogue_matches(source);
}

// Another client writes a file of the same name after the first answer was given: the second
// call plans again, asks about it, and overwrites nothing.
TEST_P(NetworkFaults, AFileThatAppearsAfterTheAnswerIsAskedAbout) {
  const int64_t source = add_source("apache", "src");
  put(source, "/in/a.txt", "A");
  put(source, "/in/b.txt", "B");
  put(source, "/out/a.txt", "old A");
  index(source);
  const std::vector<int64_t> ids{file_id(source, "/in/a.txt"), file_id(source, "/in/b.txt")};
  ASSERT_EQ(copy(ids, into(source, "/out"))["conflicts"].size(), 1u);
  put(source, "/out/b.txt", "someone else's B");
  const Json asked = copy(ids, into(source, "/out"),
                          ConflictResolutions{{"/in/a.txt", ConflictResolution::kReplace}});
  ASSERT_EQ(asked["type"], "conflicts") << asked.dump();
  EXPECT_EQ(asked["conflicts"][0]["destinationPath"], "network:/out/b.txt");
  const Tree tree = server_tree(source);
  EXPECT_EQ(tree.at("/out/a.txt"), "old A");
  EXPECT_EQ(tree.at("/out/b.txt"), "someone else's B");
}

// Stops the server once the second file of a transfer has arrived.
class StopServerAfterTwoFiles final : public EventSink {
 public:
  explicit StopServerAfterTwoFiles(std::optional<testing::RcloneWebDav>& server)
      : server_(server) {}
  void emit(std::string_view name, const Json& payload) override {
    if (name != "file-operation-progress" || !payload["currentFile"].is_string()) return;
    if (payload["currentFile"].get<std::string>().ends_with(".jpg") && ++files_ == 2) {
      server_.reset();
    }
  }

 private:
  std::optional<testing::RcloneWebDav>& server_;
  int files_ = 0;
};

// The server goes away in the middle of a folder move from the local disk: the files after it
// fail one by one with the reason, and the local folder keeps every file, byte for byte.
TEST_P(NetworkFaults, AServerStoppedMidMoveLosesNothing) {
  std::optional<testing::RcloneWebDav> server(std::in_place);
  Json config = {
      {"server_url", server->url()}, {"username", server->user()}, {"allow_insecure", true}};
  const std::string key = "network-test-" + test_name();
  ASSERT_TRUE(credentials::store_secrets(key, {{"password", server->password()}}));
  auto row = persistence::insert_network_source(catalogue_.db(), "dying", "webdav", "dying:" + key,
                                                "dying", config, key);
  ASSERT_TRUE(row);
  Tree local_files;
  const fs::path tree = local_.path() / "Photos";
  for (int i = 0; i < 6; ++i) {
    const std::string name = fmt::format("p{}.jpg", i);
    local_files[name] = std::string(20000 + i, static_cast<char>('a' + i));
    write_file(tree / name, local_files[name]);
  }
  const int64_t local_source = catalogue_.add_local_source("Local", local_.path().string());
  StopServerAfterTwoFiles stopping(server);
  const FolderTransfer folder{tree.string(), local_source, into(row->id, "/"),
                              false,         std::nullopt, std::nullopt};
  auto moved = move_folder_to(folder, stopping, catalogue_.db(), stores_, lock_);
  ASSERT_TRUE(moved) << moved.error().message();
  const Json reply(*moved);
  ASSERT_EQ(reply["type"], "partial_success") << reply.dump();
  // The four files after the stop, then the folder that stays because of them.
  ASSERT_EQ(reply["failed"].size(), 5u) << reply.dump();
  EXPECT_TRUE(reply["failed"][0]["error"].get<std::string>().starts_with("Cannot reach the server"))
      << reply.dump();
  EXPECT_EQ(reply["failed"][4]["path"], tree.string());
  Tree left;
  for (const auto& entry : fs::directory_iterator(tree)) {
    left[entry.path().filename().string()] = read_file(entry.path());
  }
  EXPECT_EQ(left, local_files);
}

// Another client holds a WebDAV lock on a file or on its folder: each change of ours that the
// lock covers is refused with the server's 423, reaches the reply as an error, and changes
// nothing on the server, on the disk or in the catalogue; once the lock is released the same
// request goes through.
TEST_P(NetworkFaults, ALockHeldByAnotherClientRefusesEachChangeUntilReleased) {
  struct Case {
    std::string name;
    std::string locked;  // below the source's root
    // Runs the request against the source, with a catalogued file of the disk at hand.
    std::function<Json(int64_t source, int64_t local_file, const std::string& local_path)> run;
    // Once the request went through: the path and what it holds, none when it is gone.
    std::string path;
    std::optional<std::string> content;
  };
  const auto replace = [](const std::string& path) {
    return ConflictResolutions{{path, ConflictResolution::kReplace}};
  };
  const std::vector<Case> cases{
      {"new_folder", "docs/",
       [&](int64_t source, int64_t, const std::string&) {
         return Json(
             create_network_folder(source, "/docs", "sub", catalogue_.db(), stores_, lock_));
       },
       "/docs/sub/", ""},
      {"copy_into", "docs/",
       [&](int64_t source, int64_t, const std::string&) {
         return copy({file_id(source, "/src/b.txt")}, into(source, "/docs"));
       },
       "/docs/b.txt", "new"},
      {"upload_into", "docs/",
       [&](int64_t source, int64_t local, const std::string&) {
         return copy({local}, into(source, "/docs"));
       },
       "/docs/b.txt", "new"},
      {"replace_by_upload", "docs/a.txt",
       [&](int64_t source, int64_t local, const std::string& path) {
         return copy({local}, into(source, "/docs"), replace(path));
       },
       "/docs/a.txt", "new"},
      {"replace_on_the_server", "docs/a.txt",
       [&](int64_t source, int64_t, const std::string&) {
         return copy({file_id(source, "/src/a.txt")}, into(source, "/docs"), replace("/src/a.txt"));
       },
       "/docs/a.txt", "new"},
      {"move", "docs/a.txt",
       [&](int64_t source, int64_t, const std::string&) {
         return copy({file_id(source, "/docs/a.txt")}, into(source, "/out"), std::nullopt, true);
       },
       "/out/a.txt", "old"},
      {"rename", "docs/a.txt",
       [&](int64_t source, int64_t, const std::string&) {
         auto renamed =
             rename_file(file_id(source, "/docs/a.txt"), "c.txt", catalogue_.db(), stores_, lock_);
         return renamed ? Json(*renamed) : Json(renamed.error().message());
       },
       "/docs/c.txt", "old"},
      {"rename_folder", "docs/a.txt",
       [&](int64_t source, int64_t, const std::string&) {
         auto renamed = rename_folder("/docs", "papers", std::nullopt, source, catalogue_.db(),
                                      stores_, lock_);
         return renamed ? Json(*renamed) : Json(renamed.error().message());
       },
       "/papers/a.txt", "old"},
      {"delete", "docs/a.txt",
       [&](int64_t source, int64_t, const std::string&) {
         TaskRunner runner;
         auto deleted = delete_files({file_id(source, "/docs/a.txt")}, events_, catalogue_.db(),
                                     stores_, lock_, runner);
         return deleted ? Json(*deleted) : Json(deleted.error().message());
       },
       "/docs/a.txt", std::nullopt},
      {"delete_folder", "docs/a.txt",
       [&](int64_t source, int64_t, const std::string&) {
         TaskRunner runner;
         return Json(delete_network_folder(source, "/docs", events_, catalogue_.db(), stores_,
                                           lock_, runner));
       },
       "/docs/a.txt", std::nullopt},
      {"move_folder", "docs/a.txt",
       [&](int64_t source, int64_t, const std::string&) {
         FolderTransfer folder{"/docs", source,       into(source, "/out"),
                               false,   std::nullopt, std::nullopt};
         auto moved = move_folder_to(folder, events_, catalogue_.db(), stores_, lock_);
         return moved ? Json(*moved) : Json(moved.error().message());
       },
       "/out/docs/a.txt", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t source = add_source("apache", c.name);
    put(source, "/docs/a.txt", "old");
    put(source, "/src/a.txt", "new");
    put(source, "/src/b.txt", "new");
    put(source, "/out/keep.txt", "k");
    index(source);
    const fs::path disk = local_.path() / c.name;
    write_file(disk / "a.txt", "new");
    write_file(disk / "b.txt", "new");
    const int64_t local_source = catalogue_.add_local_source(c.name, disk.string());
    const std::string local_path = (disk / (c.name == "upload_into" ? "b.txt" : "a.txt")).string();
    const int64_t local = catalogue_.add_file(local_source, local_path);
    const Tree before = server_tree(source);

    std::optional<testing::WebDavLock> held(std::in_place, servers->apache,
                                            test_name() + "_" + c.name + "/" + c.locked);
    const Json refused = c.run(source, local, local_path);
    EXPECT_EQ(refused["type"], "error") << refused.dump();
    EXPECT_NE(refused.dump().find("(HTTP 423)"), std::string::npos) << refused.dump();
    EXPECT_EQ(server_tree(source), before);
    EXPECT_EQ(read_file(disk / "a.txt"), "new");
    EXPECT_EQ(read_file(disk / "b.txt"), "new");
    expect_catalogue_matches(source);

    held.reset();
    const Json done = c.run(source, local, local_path);
    EXPECT_EQ(done["type"], "success") << done.dump();
    const Tree after = server_tree(source);
    EXPECT_EQ(after.count(c.path) ? std::optional(after.at(c.path)) : std::nullopt, c.content);
    expect_catalogue_matches(source);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, NetworkFaults, ::testing::Values("apache"),
                         [](const auto& info) { return info.param; });

// Runs a test's step when the operation reports the first file done, as the operation sends
// that event: the next file of the batch was planned, and its transfer has not begun.
class AfterTheFirstFile final : public EventSink {
 public:
  explicit AfterTheFirstFile(std::function<void()> step) : step_(std::move(step)) {}
  void emit(std::string_view name, const Json& payload) override {
    if (name == models::kFileOperationProgressEvent && payload.value("current", 0) == 1 && step_) {
      std::exchange(step_, nullptr)();
    }
  }

 private:
  std::function<void()> step_;
};

// Another client rewrites or removes a file on the server after the batch was planned and before
// the file's own transfer, or writes a file of its name at the destination. On every route the
// file arrives whole with what the server held when it was fetched, or fails clearly with nothing
// written for it and nothing overwritten; the rows of the destination follow what arrived, and
// after a synchronisation the source's rows follow its server.
class ChangedOnTheServer : public NetworkTransfers {
 protected:
  void sync(int64_t source_id) {
    auto source = persistence::get_source(catalogue_.db(), source_id);
    ASSERT_TRUE(source && *source);
    RecordingEventSink events;
    auto synced = sources::run_network_sync(
        registry_, sources::SyncEnvironment{catalogue_.db(), events}, **source, CancellationToken());
    ASSERT_EQ(synced.kind, sources::RemoteSyncOutcome::Kind::kCompleted) << synced.error;
  }
  bool temporary_files_left() const {
    const fs::path folder = runtime_.path() / "com.kendrivel";
    return fs::exists(folder) && !fs::is_empty(folder);
  }

  testing::TempDir runtime_;
  testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
};

TEST_P(ChangedOnTheServer, AFileIsCopiedWholeAsFetchedOrNotAtAll) {
  struct Route {
    std::string name;
    bool move = false;
    bool to_other_source = false;  // else inside the source, or to the disk with `local`
    bool local = false;
  };
  const std::vector<Route> routes{{"copy_inside"},
                                  {"move_inside", true},
                                  {"copy_across", false, true},
                                  {"move_across", true, true},
                                  {"copy_to_disk", false, false, true}};
  const std::string other_kind = GetParam() == "s3" ? "apache" : "s3";
  enum class Change { kRewritten, kRemoved, kTakenAtDestination };
  const std::map<Change, std::string> changes{{Change::kRewritten, "rewritten"},
                                              {Change::kRemoved, "removed"},
                                              {Change::kTakenAtDestination, "taken"}};
  for (const auto& [change, change_name] : changes) {
    for (const Route& route : routes) {
      const std::string name = route.name + "_" + change_name;
      SCOPED_TRACE(name);
      const int64_t source = add_source(GetParam(), name);
      put(source, "/in/first.txt", "first");
      put(source, "/in/later.txt", "as planned");
      index(source);
      const int64_t target = route.to_other_source ? add_source(other_kind, name + "_to") : source;
      ASSERT_TRUE(resolved(target).connector->create_folder(resolved(target).settings, "/out"));
      const fs::path disk = local_.path() / name;
      fs::create_directories(disk);
      const int64_t disk_source = catalogue_.add_local_source(name, disk.string());
      const Destination to =
          route.local ? Destination{Destination::Local{disk.string()}} : into(target, "/out");
      const std::string landed = route.local ? (disk / "later.txt").string() : "/out/later.txt";

      const std::string rewritten = "rewritten by another client, longer than before";
      const std::string theirs = "written at the destination by another client";
      AfterTheFirstFile step([&] {
        switch (change) {
          case Change::kRewritten:
            put(source, "/in/later.txt", rewritten);
            break;
          case Change::kRemoved: {
            const auto origin = resolved(source);
            ASSERT_TRUE(origin.connector->remove(origin.settings, "/in/later.txt"));
            break;
          }
          case Change::kTakenAtDestination:
            if (route.local) {
              write_file(landed, theirs);
            } else {
              put(target, landed, theirs);
            }
            break;
        }
      });
      const Json reply = copy({file_id(source, "/in/first.txt"), file_id(source, "/in/later.txt")},
                              to, std::nullopt, route.move, &step);

      std::optional<std::string> arrived;
      if (route.local) {
        if (fs::exists(landed)) arrived = read_file(landed);
      } else {
        const Tree tree = server_tree(target);
        if (tree.count(landed)) arrived = tree.at(landed);
        for (const auto& [path, content] : tree) {
          EXPECT_FALSE(path.ends_with(".kendrivel-tmp")) << path;
        }
      }
      if (change == Change::kRewritten) {
        EXPECT_EQ(reply["type"], "success") << reply.dump();
        EXPECT_EQ(reply["filesProcessed"], 2) << reply.dump();
        EXPECT_EQ(arrived, rewritten);
      } else {
        ASSERT_EQ(reply["type"], "partial_success") << reply.dump();
        ASSERT_EQ(reply["failed"].size(), 1u) << reply.dump();
        EXPECT_EQ(reply["failed"][0]["path"], "/in/later.txt");
        const std::string error = reply["failed"][0]["error"];
        if (change == Change::kRemoved) {
          EXPECT_NE(error.find("ot found"), std::string::npos) << error;
          EXPECT_EQ(arrived, std::nullopt);
        } else {
          EXPECT_NE(error.find("already exists at the destination"), std::string::npos) << error;
          EXPECT_EQ(arrived, theirs);
          EXPECT_EQ(server_tree(source)["/in/later.txt"], "as planned");
        }
      }
      // The file the other client wrote is catalogued by the destination's next scan.
      if (route.local) {
        std::map<std::string, int64_t> on_disk;
        for (const auto& entry : fs::directory_iterator(disk)) {
          on_disk[entry.path().string()] = static_cast<int64_t>(entry.file_size());
        }
        if (change == Change::kTakenAtDestination) on_disk.erase(landed);
        EXPECT_EQ(catalogued(disk_source), on_disk);
      } else {
        if (change == Change::kTakenAtDestination) sync(target);
        expect_catalogue_matches(target, "/out");
      }
      sync(source);
      expect_catalogue_matches(source);
      EXPECT_FALSE(temporary_files_left());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ChangedOnTheServer, ::testing::Values("apache", "s3"),
                         [](const auto& info) { return info.param; });

// Files between network sources and cloud accounts: the network side on the real servers, the
// cloud side on the fake Graph and Dropbox services. Content crosses through one private
// temporary file, which is gone after every transfer, failed or not.
class CloudNetworkTransfers : public NetworkTransfers {
 protected:
  CloudNetworkTransfers() { cloud_.dropbox.add_folder("/Inbox"); }

  int64_t onedrive_file(const std::string& name, std::string content) {
    const std::string id = cloud_.graph.add_file("/Docs", name, std::move(content));
    return catalogue_.add_file(cloud_.onedrive_source, "/Docs/" + name, std::nullopt, id);
  }
  int64_t dropbox_file(const std::string& path, std::string content) {
    cloud_.dropbox.add_file(path, std::move(content));
    return catalogue_.add_file(cloud_.dropbox_source, path, std::nullopt,
                               cloud_.dropbox.entry_at(path)->id);
  }
  Destination onedrive_docs() const { return cloud_.onedrive_docs(); }
  Destination dropbox_inbox() const {
    return {Destination::Cloud{"db-acct", "", "/Inbox", models::CloudProvider::kDropbox}};
  }
  // The catalogue rows of a cloud source as "path=remote id".
  std::vector<std::string> cloud_rows(int64_t source) const {
    auto found = catalogue_.db().with_reader([&](persistence::Connection& conn) {
      return conn.query_rows(
          "SELECT path || '=' || coalesce(remote_id, '') FROM files WHERE source_id = ?1 "
          "ORDER BY path",
          [](const persistence::Row& row) { return row.text(0); }, source);
    });
    EXPECT_TRUE(found) << found.error().message();
    return found ? *found : std::vector<std::string>{};
  }
  bool temporary_files_left() const {
    const fs::path folder = runtime_.path() / "com.kendrivel";
    return fs::exists(folder) && !fs::is_empty(folder);
  }

  testing::TempDir runtime_;
  testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  testing::CloudAccounts cloud_{catalogue_};
};

// Network files into cloud folders: a batch is planned against the provider first, answers are
// applied, the provider holds the whole files with their rows, and a move leaves the server.
TEST_P(CloudNetworkTransfers, NetworkFilesGoToCloudFolders) {
  const int64_t source = add_source(GetParam(), "src");
  put(source, "/docs/report.txt", std::string(100000, 'r'));
  put(source, "/docs/notes.txt", "notes");
  index(source);
  const int64_t report = file_id(source, "/docs/report.txt");
  const int64_t notes = file_id(source, "/docs/notes.txt");
  cloud_.graph.add_file("/Docs", "notes.txt", "older notes");

  const Json asked = copy({report, notes}, onedrive_docs());
  ASSERT_EQ(asked["type"], "conflicts") << asked.dump();
  ASSERT_EQ(asked["conflicts"].size(), 1u);
  EXPECT_EQ(asked["conflicts"][0]["destinationPath"], "cloud:/Docs/notes.txt");
  EXPECT_FALSE(cloud_.graph.item_at("/Docs/report.txt")) << "nothing is sent before the answers";

  events_.clear();
  const Json copied = copy({report, notes}, onedrive_docs(),
                           ConflictResolutions{{"/docs/notes.txt", ConflictResolution::kReplace}});
  ASSERT_EQ(copied["type"], "success") << copied.dump();
  EXPECT_EQ(copied["filesProcessed"], 2);
  EXPECT_EQ(copied["newFileIds"].size(), 2u);
  EXPECT_EQ(cloud_.graph.item_at("/Docs/report.txt")->content, std::string(100000, 'r'));
  EXPECT_EQ(cloud_.graph.item_at("/Docs/notes.txt")->content, "notes");
  EXPECT_EQ(cloud_rows(cloud_.onedrive_source),
            (std::vector<std::string>{
                "/Docs/notes.txt=" + cloud_.graph.item_at("/Docs/notes.txt")->id,
                "/Docs/report.txt=" + cloud_.graph.item_at("/Docs/report.txt")->id}));
  EXPECT_EQ(events_.payloads_of("cloud-files-changed"),
            (std::vector<Json>{Json{{"account_id", "od-acct"}}}));
  EXPECT_EQ(files_of(server_tree(source)).size(), 2u);

  // Moved into Dropbox under a kept-both name: whole there, gone from the server and catalogue.
  cloud_.dropbox.add_file("/Inbox/notes.txt", "theirs");
  const Json moved =
      copy({notes}, dropbox_inbox(),
           ConflictResolutions{{"/docs/notes.txt", ConflictResolution::kKeepBoth}}, true);
  EXPECT_EQ(moved["filesProcessed"], 1) << moved.dump();
  EXPECT_EQ(cloud_.dropbox.entry_at("/Inbox/notes (2).txt")->content, "notes");
  EXPECT_EQ(cloud_.dropbox.entry_at("/Inbox/notes.txt")->content, "theirs");
  EXPECT_EQ(cloud_rows(cloud_.dropbox_source),
            std::vector<std::string>{"/Inbox/notes (2).txt=" +
                                     cloud_.dropbox.entry_at("/Inbox/notes (2).txt")->id});
  EXPECT_EQ(files_of(server_tree(source)), (Tree{{"/docs/report.txt", std::string(100000, 'r')}}));
  expect_catalogue_matches(source);
  EXPECT_FALSE(temporary_files_left());
}

// Cloud files into network folders: a copy keeps the item, a move that replaces a file on the
// server removes the item and its row only after the upload was read back.
TEST_P(CloudNetworkTransfers, CloudFilesGoToNetworkFolders) {
  const int64_t source = add_source(GetParam(), "dst");
  put(source, "/in/b.txt", "old b");
  index(source);
  const int64_t a = onedrive_file("a.txt", std::string(70000, 'a'));
  const int64_t b = dropbox_file("/Inbox/b.txt", "new b");

  const Json copied = copy({a}, into(source, "/in"));
  EXPECT_EQ(copied["filesProcessed"], 1) << copied.dump();
  EXPECT_EQ(copied["newFileIds"], Json::array({file_id(source, "/in/a.txt")}));
  EXPECT_TRUE(cloud_.graph.item_at("/Docs/a.txt"));

  const Json asked = copy({b}, into(source, "/in"), std::nullopt, true);
  ASSERT_EQ(asked["type"], "conflicts") << asked.dump();
  EXPECT_EQ(asked["conflicts"][0]["destinationPath"], "network:/in/b.txt");

  const Json moved =
      copy({b}, into(source, "/in"),
           ConflictResolutions{{"/Inbox/b.txt", ConflictResolution::kReplace}}, true);
  EXPECT_EQ(moved["filesProcessed"], 1) << moved.dump();
  EXPECT_EQ(files_of(server_tree(source)),
            (Tree{{"/in/a.txt", std::string(70000, 'a')}, {"/in/b.txt", "new b"}}));
  EXPECT_FALSE(cloud_.dropbox.entry_at("/Inbox/b.txt"));
  EXPECT_TRUE(cloud_rows(cloud_.dropbox_source).empty());
  expect_catalogue_matches(source);
  EXPECT_FALSE(temporary_files_left());
}

INSTANTIATE_TEST_SUITE_P(Servers, CloudNetworkTransfers, ::testing::Values("apache", "s3"),
                         [](const auto& info) { return info.param; });

// Faults between the two sides: the source of a move stays until its copy is confirmed, a
// replace keeps the old file until the new one is whole, and no temporary file is left.
class CloudNetworkFaults : public CloudNetworkTransfers {};

TEST_P(CloudNetworkFaults, AFailedStepKeepsTheSource) {
  const int64_t source = add_source(GetParam(), "src");
  put(source, "/docs/a.txt", "network a");
  index(source);
  const int64_t a = file_id(source, "/docs/a.txt");
  const int64_t c = onedrive_file("c.txt", "cloud c");

  // The provider refuses the upload: the network file and its row stay.
  cloud_.graph.intercept(
      [](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
        if (request.method == "PUT") return testing::Reply{.status = 503, .body = "busy"};
        return std::nullopt;
      });
  const Json refused = copy({a}, onedrive_docs(), std::nullopt, true);
  EXPECT_EQ(refused["type"], "error") << refused.dump();
  EXPECT_TRUE(refused["message"].get<std::string>().starts_with("Failed to upload file to cloud"))
      << refused.dump();
  EXPECT_FALSE(cloud_.graph.item_at("/Docs/a.txt"));
  EXPECT_EQ(files_of(server_tree(source)), (Tree{{"/docs/a.txt", "network a"}}));
  expect_catalogue_matches(source);
  EXPECT_TRUE(events_.payloads_of("cloud-files-changed").empty());

  // The provider refuses to delete the moved item: both copies stay, the copy is catalogued, and
  // the reply names the source that stayed, as a move into any other store does.
  cloud_.graph.intercept(
      [](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
        if (request.method == "DELETE") return testing::Reply{.status = 503, .body = "busy"};
        return std::nullopt;
      });
  const Json kept = copy({c}, into(source, "/docs"), std::nullopt, true);
  EXPECT_EQ(kept["type"], "partial_success") << kept.dump();
  EXPECT_EQ(kept["failed"], (Json{{{"path", "/Docs/c.txt"},
                                   {"error", "Failed to delete cloud file: API error (503): busy"}}}));
  EXPECT_EQ(kept["newFileIds"].size(), 1u);
  EXPECT_EQ(cloud_.graph.item_at("/Docs/c.txt")->content, "cloud c");
  EXPECT_EQ(server_tree(source)["/docs/c.txt"], "cloud c");
  EXPECT_EQ(cloud_rows(cloud_.onedrive_source).size(), 1u);
  expect_catalogue_matches(source);

  // A download that cannot finish sends nothing to the server.
  cloud_.graph.intercept(nullptr);
  const int64_t d = onedrive_file("d.txt", "cloud d");
  cloud_.graph.faults().fail_next(
      {testing::FakeGraph::throttling("7200")});  // longer than anyone waits for one file
  const Json throttled = copy({d}, into(source, "/docs"), std::nullopt, true);
  EXPECT_EQ(throttled["type"], "error") << throttled.dump();
  EXPECT_EQ(server_tree(source).count("/docs/d.txt"), 0u);
  EXPECT_TRUE(cloud_.graph.item_at("/Docs/d.txt"));
  EXPECT_FALSE(temporary_files_left());
}

TEST_P(CloudNetworkFaults, AReplaceThatCannotFinishKeepsTheOldFile) {
  const int64_t source = add_source(GetParam(), "src");
  put(source, "/small/keep.txt", "the old content");
  testing::SmallVolume volume(servers->apache.data() / (test_name() + "_src") / "small" / "full",
                              "size=64k");
  REQUIRE_CAPABILITY(volume.mounted()) << "cannot mount a tmpfs here";
  servers->apache.share_data();
  put(source, "/small/full/keep.txt", "the old content");
  index(source);
  const int64_t big = onedrive_file("keep.txt", std::string(256 * 1024, 'n'));

  const Json full =
      copy({big}, into(source, "/small/full"),
           ConflictResolutions{{"/Docs/keep.txt", ConflictResolution::kReplace}}, true);
  EXPECT_EQ(full["type"], "error") << full.dump();
  EXPECT_EQ(full["message"], "Not enough storage space on the server: PUT (HTTP 507)");
  const Tree tree = server_tree(source);
  EXPECT_EQ(tree.at("/small/full/keep.txt"), "the old content");
  EXPECT_EQ(tree.count("/small/full/keep.txt.kendrivel-tmp"), 0u);
  EXPECT_EQ(cloud_.graph.item_at("/Docs/keep.txt")->content, std::string(256 * 1024, 'n'));
  expect_catalogue_matches(source);
  EXPECT_FALSE(temporary_files_left());
}

INSTANTIATE_TEST_SUITE_P(Servers, CloudNetworkFaults, ::testing::Values("apache"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kendrivel::operations
