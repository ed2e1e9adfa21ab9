// The transfer engine over every pair of source kinds: a local folder, OneDrive and Dropbox (the
// fake Graph and Dropbox services), WebDAV (Apache mod_dav) and S3 (s3rver) as the files' side
// and as the destination, copy and move, each batch with a member of an archive in the middle
// that cannot go and a file gone from its store behind the catalogue's back: the other files
// arrive with their rows, the member stays, the reply names both.
// Then folders over every pair, copy and move, each with a file that cannot land in the middle
// of its tree; batches that mix kinds of source in one call; and batch renames with their undo
// on every kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "network/network_source.h"
#include "network/registry.h"
#include "operations/batch_rename.h"
#include "operations/deletes.h"
#include "operations/file_transfer.h"
#include "operations/folder_transfer.h"
#include "operations/local_files.h"
#include "operations/renames.h"
#include "persistence/files.h"
#include "persistence/undo_journal.h"
#include "store/registry.h"
#include "support/capability.h"
#include "support/catalogue.h"
#include "support/fault_plan.h"
#include "support/fault_proxy.h"
#include "support/network_peers.h"
#include "support/special_files.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using models::CloudProvider;
using models::Destination;
using ::testing::ElementsAre;
using testing::ScopedEnv;
using ::testing::UnorderedElementsAre;

using Tree = std::map<std::string, std::string>;  // relative path -> content

// WebDAV is Apache mod_dav; kRclone is rclone serve webdav, a second server with habits of its own.
enum class Kind { kLocal, kOneDrive, kDropbox, kWebDav, kS3, kRclone };

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kLocal:
      return "Local";
    case Kind::kOneDrive:
      return "OneDrive";
    case Kind::kDropbox:
      return "Dropbox";
    case Kind::kWebDav:
      return "WebDav";
    case Kind::kS3:
      return "S3";
    case Kind::kRclone:
      return "Rclone";
  }
  return "";
}

testing::NetworkPeers* peers = nullptr;

// Every kind of store with a folder the files come from ("src") and one they go to ("in").
class TransferStores {
 public:
  TransferStores(const testing::TestCatalogue& catalogue, const fs::path& scratch,
                 const std::string& test_root)
      : cloud(catalogue),
        stores(catalogue.db(), &registry),
        catalogue_(catalogue),
        scratch_(scratch) {
    testing::register_network_connectors(registry, catalogue.db());
    fs::create_directories(scratch / "local" / "src");
    fs::create_directories(scratch / "local" / "in");
    local_source = catalogue.add_local_source("Src", (scratch / "local" / "src").string());
    local_destination = catalogue.add_local_source("In", (scratch / "local" / "in").string());
    onedrive_in = cloud.graph.add_folder("/", "In");
    cloud.graph.add_folder("/", "Src");
    cloud.dropbox.add_folder("/Src");
    cloud.dropbox.add_folder("/In");
    webdav_source = peers->add_source(catalogue.db(), "apache", test_root, "Share");
    s3_source = peers->add_source(catalogue.db(), "s3", test_root, "Bucket");
    // rclone serves only the suites that run over it.
    if (peers->rclone) {
      rclone_source = peers->add_source(catalogue.db(), "rclone", test_root, "Rclone");
    }
    // A WebDAV server takes files only into a folder that exists.
    testing::put_remote_file(resolved(Kind::kWebDav), "/in/.keep", "", scratch);
  }

  // A file of `name` in the store's "src" folder with its catalogue row; answers the row's id.
  int64_t add(Kind kind, const std::string& name, const std::string& content) {
    switch (kind) {
      case Kind::kLocal: {
        const fs::path path = local_folder("src") / name;
        testing::write_file(path, content);
        return catalogue_.add_file(local_source, path.string());
      }
      case Kind::kOneDrive: {
        const std::string id = cloud.graph.add_file("/Src", name, content);
        return catalogue_.add_file(cloud.onedrive_source, "/Src/" + name, std::nullopt, id);
      }
      case Kind::kDropbox: {
        cloud.dropbox.add_file("/Src/" + name, content);
        return catalogue_.add_file(cloud.dropbox_source, "/Src/" + name, std::nullopt,
                                   cloud.dropbox.entry_at("/Src/" + name)->id);
      }
      case Kind::kWebDav:
      case Kind::kS3:
      case Kind::kRclone: {
        const auto source = resolved(kind);
        testing::put_remote_file(source, "/src/" + name, content, scratch_);
        for (const auto& entry : testing::remote_entries(source)) {
          if (entry.path == "/src/" + name) {
            return testing::record_remote_file(catalogue_.db(), network_source(kind), entry);
          }
        }
        ADD_FAILURE() << "no entry for " << name;
        return 0;
      }
    }
    return 0;
  }

  // The content of `name` in the store's `folder` ("src" or "in"), none when nothing is there.
  std::optional<std::string> content(Kind kind, const std::string& folder,
                                     const std::string& name) const {
    switch (kind) {
      case Kind::kLocal: {
        const fs::path path = local_folder(folder) / name;
        if (!fs::exists(path)) return std::nullopt;
        return testing::read_file(path);
      }
      case Kind::kOneDrive: {
        auto item = cloud.graph.item_at(cloud_folder(folder) + "/" + name);
        if (!item) return std::nullopt;
        return item->content;
      }
      case Kind::kDropbox: {
        auto entry = cloud.dropbox.entry_at(cloud_folder(folder) + "/" + name);
        if (!entry) return std::nullopt;
        return entry->content;
      }
      case Kind::kWebDav:
      case Kind::kS3:
      case Kind::kRclone: {
        const auto tree = testing::remote_tree(resolved(kind), scratch_);
        auto found = tree.find("/" + folder + "/" + name);
        if (found == tree.end()) return std::nullopt;
        return found->second;
      }
    }
    return std::nullopt;
  }

  Destination destination(Kind kind) const {
    switch (kind) {
      case Kind::kLocal:
        return {Destination::Local{local_folder("in").string()}};
      case Kind::kOneDrive:
        return {Destination::Cloud{"od-acct", onedrive_in, "/In", CloudProvider::kOneDrive}};
      case Kind::kDropbox:
        return {Destination::Cloud{"db-acct", "", "/In", CloudProvider::kDropbox}};
      case Kind::kWebDav:
      case Kind::kS3:
      case Kind::kRclone:
        return {Destination::Network{static_cast<uint64_t>(network_source(kind)), "/in"}};
    }
    return {};
  }

  // The catalogue source the destination folder belongs to.
  int64_t destination_source(Kind kind) const {
    switch (kind) {
      case Kind::kLocal:
        return local_destination;
      case Kind::kOneDrive:
        return cloud.onedrive_source;
      case Kind::kDropbox:
        return cloud.dropbox_source;
      case Kind::kWebDav:
      case Kind::kS3:
      case Kind::kRclone:
        return network_source(kind);
    }
    return 0;
  }

  // The file goes from its store behind the catalogue's back; its row stays.
  void vanish(int64_t id) const {
    auto row = persistence::get_file_by_id(catalogue_.db(), id);
    ASSERT_TRUE(row) << row.error().message();
    auto stored = store::StoreRegistry(catalogue_.db(), &registry).for_file(*row);
    ASSERT_TRUE(stored) << stored.error().message();
    auto removed = stored->store->remove(stored->ref);
    ASSERT_TRUE(removed) << removed.error().message();
  }

  // A member of an archive on the local disk, with its rows: the item no transfer can take.
  int64_t archive_member() {
    const fs::path archive = local_folder("src") / "pack.zip";
    testing::write_file(archive, "PK");
    const int64_t archive_row = catalogue_.add_file(local_source, archive.string());
    return catalogue_.add_file(local_source, (archive / "inner.txt").string(), archive_row);
  }

  fs::path local_folder(const std::string& folder) const { return scratch_ / "local" / folder; }

  // The store of the kind and the path in it of `relative` below its "src" or "in" folder.
  std::shared_ptr<const store::Store> store_of(Kind kind) const {
    const store::StoreRegistry stores(catalogue_.db(), &registry);
    switch (kind) {
      case Kind::kLocal:
        return stores.disk();
      case Kind::kOneDrive:
        return stores.for_account(CloudProvider::kOneDrive, "od-acct");
      case Kind::kDropbox:
        return stores.for_account(CloudProvider::kDropbox, "db-acct");
      case Kind::kWebDav:
      case Kind::kS3:
      case Kind::kRclone:
        return *stores.for_source(network_source(kind));
    }
    return nullptr;
  }
  std::string store_path(Kind kind, const std::string& folder,
                         const std::string& relative = "") const {
    std::string base = kind == Kind::kLocal ? local_folder(folder).string()
                       : kind == Kind::kOneDrive || kind == Kind::kDropbox ? cloud_folder(folder)
                                                                           : "/" + folder;
    return relative.empty() ? base : base + "/" + relative;
  }

  // Writes the tree (relative path -> content, "/" for a folder) below the folder through the
  // store itself, making the folders of each path.
  void put_tree(Kind kind, const std::string& folder, const Tree& tree) {
    const auto store = store_of(kind);
    const std::string base = store_path(kind, folder);
    if (auto there = store->stat({base}); there && !*there) {
      ASSERT_TRUE(store->create_folder({store::parent_path(base)}, store::base_name(base)));
    }
    for (const auto& [relative, content] : tree) {
      std::string parent = base;
      std::string_view rest = relative;
      while (true) {
        const size_t slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        const std::string path = store::child_path(parent, name);
        if (slash == std::string_view::npos && content != "/") {
          const fs::path local = scratch_ / "upload";
          testing::write_file(local, content);
          auto put = store->upload(local, {parent}, name, store::Replace::kNo);
          ASSERT_TRUE(put) << put.error().message();
          break;
        }
        auto there = store->stat({path});
        ASSERT_TRUE(there) << there.error().message();
        if (!*there) {
          ASSERT_TRUE(store->create_folder({parent}, name)) << path;
        }
        if (slash == std::string_view::npos) break;
        parent = path;
        rest.remove_prefix(slash + 1);
      }
    }
  }

  // The tree below the folder as its store lists it (files only where the store keeps no
  // empty folders); empty when the folder is not there.
  Tree tree(Kind kind, const std::string& folder, const std::string& relative) const {
    Tree found;
    const auto store = store_of(kind);
    const std::string root = store_path(kind, folder, relative);
    auto there = store->stat({root});
    if (!there || !*there) return found;
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
      const std::string at = pending.back();
      pending.pop_back();
      auto listed = store->list({at});
      EXPECT_TRUE(listed) << listed.error().message();
      if (!listed) break;
      for (const store::Entry& entry : *listed) {
        const std::string below = entry.path.substr(root.size() + 1);
        if (entry.is_folder) {
          pending.push_back(entry.path);
          continue;
        }
        auto copy = store->download(entry.ref());
        EXPECT_TRUE(copy) << copy.error().message();
        if (!copy) continue;
        found[below] = testing::read_file(copy->path);
        fs::remove(copy->path);
      }
    }
    return found;
  }

  // The folder of the kind's "src" folder as a folder transfer names it.
  FolderTransfer folder_transfer(Kind kind, const std::string& name, Destination to,
                                 std::optional<ConflictResolutions> answers) const {
    const std::string path = store_path(kind, "src", name);
    const bool in_cloud = kind == Kind::kOneDrive || kind == Kind::kDropbox;
    std::optional<std::string> id;
    // OneDrive's folders are named by their item ids, Dropbox's by their paths.
    if (kind == Kind::kOneDrive) id = cloud.graph.item_at(path)->id;
    if (kind == Kind::kDropbox) id = path;
    const int64_t source = kind == Kind::kLocal      ? local_source
                           : kind == Kind::kOneDrive ? cloud.onedrive_source
                           : kind == Kind::kDropbox  ? cloud.dropbox_source
                                                     : network_source(kind);
    return {path, source, std::move(to), in_cloud, std::move(id), std::move(answers)};
  }

  testing::CloudAccounts cloud;
  network::ConnectorRegistry registry;
  const store::StoreRegistry stores;
  int64_t local_source = 0;
  int64_t local_destination = 0;
  int64_t webdav_source = 0;
  int64_t s3_source = 0;
  int64_t rclone_source = 0;
  std::string onedrive_in;

 private:
  static std::string cloud_folder(const std::string& folder) {
    return folder == "src" ? "/Src" : "/In";
  }
  int64_t network_source(Kind kind) const {
    return kind == Kind::kWebDav   ? webdav_source
           : kind == Kind::kRclone ? rclone_source
                                   : s3_source;
  }
  network::ResolvedNetworkSource resolved(Kind kind) const {
    auto source = network::resolve_network_source(catalogue_.db(), registry, network_source(kind));
    EXPECT_TRUE(source) << source.error().message();
    return *source;
  }

  const testing::TestCatalogue& catalogue_;
  fs::path scratch_;
};

class TransferEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static testing::NetworkPeers started({.s3 = true});
    peers = &started;
  }

  static std::string test_root() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    return name;
  }

  Json run(bool move, std::vector<int64_t> ids, Destination destination, bool confirmed = true) {
    FileTransfer transfer{std::move(ids), std::move(destination), std::nullopt, confirmed};
    auto reply = move ? move_files(transfer, events_, catalogue_.db(), stores_.stores, lock_)
                      : copy_files(transfer, events_, catalogue_.db(), stores_.stores, lock_);
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? Json(*reply) : Json();
  }

  std::optional<int64_t> row_source(int64_t id) const {
    return catalogue_.scalar("SELECT source_id FROM files WHERE id = ?1", id);
  }
  std::optional<std::string> row_path(int64_t id) const {
    auto path = catalogue_.db().with_reader([&](persistence::Connection& conn) {
      return conn.query_optional(
          "SELECT path FROM files WHERE id = ?1",
          [](const persistence::Row& row) { return row.text(0); }, id);
    });
    EXPECT_TRUE(path) << path.error().message();
    return path ? *path : std::nullopt;
  }
  std::vector<std::string> changed_accounts() const {
    std::vector<std::string> all;
    for (const Json& p : events_.payloads_of("cloud-files-changed")) all.push_back(p["account_id"]);
    return all;
  }

  // Cancels the operation `id` and waits for `work`, the thread that runs it, to end; prints how
  // long the reply came after the cancel (reported, not asserted).
  void cancel_and_join(const std::string& id, std::thread& work, const std::string& what) {
    const auto cancelled_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(lock_.operations().cancel(id));
    work.join();
    std::printf("cancel of %s: answered %lld ms after cancel_operation\n", what.c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - cancelled_at)
                                           .count()));
  }

  testing::TempDir scratch_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", scratch_.path().string()};
  testing::TestCatalogue catalogue_;
  TransferStores stores_{catalogue_, fs::canonical(scratch_.path()), test_root()};
  RecordingEventSink events_;
  LockManager lock_;
};

class TransferMatrix : public TransferEngineTest,
                       public ::testing::WithParamInterface<std::tuple<Kind, Kind, bool>> {};

TEST_P(TransferMatrix, EveryFileButTheFailedOneArrivesAndTheReplyNamesIt) {
  const auto [from, to, move] = GetParam();
  const int64_t a = stores_.add(from, "a.txt", "alpha");
  const int64_t member = stores_.archive_member();
  const int64_t gone = stores_.add(from, "gone.txt", "gone");
  stores_.vanish(gone);
  const int64_t b = stores_.add(from, "b.txt", std::string(70000, 'b'));

  const Json reply = run(move, {a, member, gone, b}, stores_.destination(to));
  EXPECT_EQ(reply["type"], "partial_success") << reply.dump();
  EXPECT_EQ(reply["filesProcessed"], 2);
  ASSERT_EQ(reply["failed"].size(), 2u) << reply.dump();
  EXPECT_EQ(reply["failed"][0],
            (Json{{"path", (stores_.local_folder("src") / "pack.zip" / "inner.txt").string()},
                  {"error",
                   move ? "Cannot move files from archives" : "Cannot copy files from archives"}}));
  // The file that went from its store is named with its store's reason.
  EXPECT_EQ(reply["failed"][1]["path"], *row_path(gone));
  EXPECT_FALSE(reply["failed"][1]["error"].get<std::string>().empty());
  EXPECT_EQ(stores_.content(to, "in", "gone.txt"), std::nullopt);
  EXPECT_EQ(stores_.content(to, "in", "a.txt"), "alpha");
  EXPECT_EQ(stores_.content(to, "in", "b.txt"), std::string(70000, 'b'));
  const std::optional<std::string> kept = move ? std::nullopt : std::optional<std::string>("alpha");
  EXPECT_EQ(stores_.content(from, "src", "a.txt"), kept);
  EXPECT_TRUE(fs::exists(stores_.local_folder("src") / "pack.zip"));

  // The files that arrived are catalogued where they are and are the ones the reply selects.
  ASSERT_EQ(reply["newFileIds"].size(), 2u) << reply.dump();
  for (const Json& id : reply["newFileIds"]) {
    EXPECT_EQ(row_source(id.get<int64_t>()), stores_.destination_source(to));
  }
  EXPECT_EQ(row_source(member), stores_.local_source);
  EXPECT_EQ(events_.payloads_of("file-operation-progress").back()["status"], "completed");
  const Destination destination = stores_.destination(to);
  if (const auto* cloud = std::get_if<Destination::Cloud>(&destination.value)) {
    EXPECT_THAT(changed_accounts(), ::testing::Contains(cloud->account_id));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, TransferMatrix,
    ::testing::Combine(
        ::testing::Values(Kind::kLocal, Kind::kOneDrive, Kind::kDropbox, Kind::kWebDav, Kind::kS3),
        ::testing::Values(Kind::kLocal, Kind::kOneDrive, Kind::kDropbox, Kind::kWebDav, Kind::kS3),
        ::testing::Bool()),
    [](const auto& info) {
      return fmt::format("{}To{}{}", kind_name(std::get<0>(info.param)),
                         kind_name(std::get<1>(info.param)),
                         std::get<2>(info.param) ? "Move" : "Copy");
    });

class FolderMatrix : public TransferEngineTest,
                     public ::testing::WithParamInterface<std::tuple<Kind, Kind, bool>> {
 protected:
  Json run_folder(const FolderTransfer& folder, bool move) {
    auto reply = move ? move_folder_to(folder, events_, catalogue_.db(), stores_.stores, lock_)
                      : copy_folder_to(folder, events_, catalogue_.db(), stores_.stores, lock_);
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? Json(*reply) : Json();
  }
};

TEST_P(FolderMatrix, EveryItemButTheFailedOneArrivesAndAMoveKeepsItsSourceUntilAllDid) {
  const auto [from, to, move] = GetParam();
  const Tree clean{{"one.txt", "1"}, {"deep/two.txt", std::string(70000, '2')}};
  stores_.put_tree(from, "src", {{"G/one.txt", "1"}, {"G/deep/two.txt", std::string(70000, '2')}});
  const Json whole =
      run_folder(stores_.folder_transfer(from, "G", stores_.destination(to), std::nullopt), move);
  EXPECT_EQ(whole["type"], "success") << whole.dump();
  EXPECT_EQ(stores_.tree(to, "in", "G"), clean);
  EXPECT_EQ(stores_.tree(from, "src", "G"), move ? Tree{} : clean);

  // Merged into a folder of its name where a folder stands in the way of one file.
  const Tree source{
      {"a.txt", "alpha"}, {"clash.txt", "mine"}, {"sub/b.txt", std::string(70000, 'b')}};
  stores_.put_tree(
      from, "src",
      {{"F/a.txt", "alpha"}, {"F/clash.txt", "mine"}, {"F/sub/b.txt", std::string(70000, 'b')}});
  stores_.put_tree(to, "in", {{"F/clash.txt/keep.txt", "theirs"}});
  const std::string folder = stores_.store_path(from, "src", "F");
  const Json merged = run_folder(
      stores_.folder_transfer(from, "F", stores_.destination(to),
                              ConflictResolutions{{folder, models::ConflictResolution::kReplace}}),
      move);
  ASSERT_EQ(merged["type"], "partial_success") << merged.dump();
  ASSERT_EQ(merged["failed"].size(), move ? 2u : 1u) << merged.dump();
  EXPECT_EQ(merged["failed"][0],
            (Json{{"path", stores_.store_path(from, "src", "F/clash.txt")},
                  {"error", "A folder named \"clash.txt\" already exists at the destination"}}));
  if (move) {
    EXPECT_EQ(merged["failed"][1],
              (Json{{"path", folder},
                    {"error",
                     "Copied to the destination, but the original could not be removed: 1 of "
                     "its items did not arrive"}}));
  }
  EXPECT_EQ(stores_.tree(to, "in", "F"), (Tree{{"a.txt", "alpha"},
                                               {"clash.txt/keep.txt", "theirs"},
                                               {"sub/b.txt", std::string(70000, 'b')}}));
  EXPECT_EQ(stores_.tree(from, "src", "F"), source);
  EXPECT_EQ(events_.payloads_of("file-operation-progress").back()["status"], "completed");
}

INSTANTIATE_TEST_SUITE_P(
    Stores, FolderMatrix,
    ::testing::Combine(
        ::testing::Values(Kind::kLocal, Kind::kOneDrive, Kind::kDropbox, Kind::kWebDav, Kind::kS3),
        ::testing::Values(Kind::kLocal, Kind::kOneDrive, Kind::kDropbox, Kind::kWebDav, Kind::kS3),
        ::testing::Bool()),
    [](const auto& info) {
      return fmt::format("{}To{}{}", kind_name(std::get<0>(info.param)),
                         kind_name(std::get<1>(info.param)),
                         std::get<2>(info.param) ? "Move" : "Copy");
    });

// A local folder holding named pipes, a UNIX socket and a link to a device beside its files,
// copied, moved and dropped into each kind of store: the files arrive, the others are never
// opened (a pipe's reader would wait for a writer for ever, a device's read never ends) and are
// named in the reply, and a move
// leaves the folder with them at its source. A local destination is on another file system, as
// a move between two folders of one is a rename that reads nothing.
class SpecialEntries : public TransferEngineTest,
                       public ::testing::WithParamInterface<std::tuple<Kind, bool>> {
 protected:
  // The operation's reply, or a failure once it has run for a minute: then the pipes are opened
  // for writing, so that whatever waits on them ends and the test does too.
  template <typename Operation>
  Json within_a_minute(Operation operation, const std::vector<fs::path>& pipes) {
    auto reply = std::async(std::launch::async, operation);
    if (reply.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      ADD_FAILURE() << "the operation still runs after a minute";
      while (reply.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        for (const fs::path& pipe : pipes) testing::release_fifo(pipe);
      }
    }
    auto answered = reply.get();
    EXPECT_TRUE(answered) << answered.error().message();
    return answered ? Json(*answered) : Json();
  }

  Destination destination_of(Kind kind) const {
    if (kind == Kind::kLocal) return {Destination::Local{other_disk_.path().string()}};
    return stores_.destination(kind);
  }
  Tree arrived(Kind kind, const std::string& relative) const {
    if (kind != Kind::kLocal) return stores_.tree(kind, "in", relative);
    Tree found;
    const fs::path root = other_disk_.path() / relative;
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) {
        found[fs::relative(entry.path(), root).string()] = testing::read_file(entry.path());
      }
    }
    return found;
  }

  testing::TempDir other_disk_{fs::path("/dev/shm")};
};

TEST_P(SpecialEntries, AreNeverOpenedAndAreNamedInTheReply) {
  const auto [to, move] = GetParam();
  REQUIRE_CAPABILITY(fs::is_directory("/dev/shm")) << "no second file system at /dev/shm";
  const fs::path folder = stores_.local_folder("src") / "P";
  testing::write_file(folder / "a.txt", "alpha");
  testing::write_file(folder / "sub" / "b.txt", std::string(70000, 'b'));
  const fs::path pipe = folder / "pipe";
  const fs::path deep_pipe = folder / "sub" / "deep pipe";
  const fs::path socket = folder / "socket";
  testing::make_fifo(pipe);
  testing::make_fifo(deep_pipe);
  testing::make_unix_socket(socket);
  // A device read never ends; the link is followed, as links to files and folders are.
  const fs::path device = folder / "zeros";
  fs::create_symlink("/dev/zero", device);
  const Tree files{{"a.txt", "alpha"}, {"sub/b.txt", std::string(70000, 'b')}};
  auto skipped = [](const fs::path& path) {
    return Json{{"path", path.string()}, {"error", kSkippedSpecialEntry}};
  };

  const FolderTransfer transfer =
      stores_.folder_transfer(Kind::kLocal, "P", destination_of(to), std::nullopt);
  const Json reply = within_a_minute(
      [&] {
        return move ? move_folder_to(transfer, events_, catalogue_.db(), stores_.stores, lock_)
                    : copy_folder_to(transfer, events_, catalogue_.db(), stores_.stores, lock_);
      },
      {pipe, deep_pipe});
  ASSERT_EQ(reply["type"], "partial_success") << reply.dump();
  std::vector<Json> expected{skipped(pipe), skipped(socket), skipped(deep_pipe), skipped(device)};
  if (move) {
    expected.push_back({{"path", folder.string()},
                        {"error",
                         "Copied to the destination, but the original could not be removed: 4 "
                         "of its items did not arrive"}});
  }
  EXPECT_THAT(reply["failed"].get<std::vector<Json>>(),
              ::testing::UnorderedElementsAreArray(expected));
  EXPECT_EQ(arrived(to, "P"), files);
  EXPECT_TRUE(testing::is_fifo(pipe));
  EXPECT_TRUE(testing::is_fifo(deep_pipe));
  EXPECT_TRUE(testing::is_socket(socket));
  EXPECT_TRUE(fs::is_symlink(device));
  EXPECT_EQ(testing::read_file(folder / "a.txt"), "alpha");

  // Dropped from outside: the pipe on its own and a folder holding one.
  const fs::path outside = stores_.local_folder("outside");
  testing::write_file(outside / "Q" / "c.txt", "gamma");
  const fs::path loose_pipe = outside / "loose pipe";
  const fs::path inner_pipe = outside / "Q" / "inner pipe";
  testing::make_fifo(loose_pipe);
  testing::make_fifo(inner_pipe);
  const Json dropped = within_a_minute(
      [&] {
        return copy_outside_items({loose_pipe.string(), (outside / "Q").string()},
                                  destination_of(to), store::Replace::kNo, events_, catalogue_.db(),
                                  stores_.stores, lock_);
      },
      {loose_pipe, inner_pipe});
  ASSERT_EQ(dropped["type"], "partial_success") << dropped.dump();
  EXPECT_EQ(dropped["filesProcessed"], 1);
  EXPECT_THAT(dropped["failed"], UnorderedElementsAre(skipped(loose_pipe), skipped(inner_pipe)));
  EXPECT_EQ(arrived(to, "Q"), (Tree{{"c.txt", "gamma"}}));
  EXPECT_TRUE(testing::is_fifo(loose_pipe));
}

INSTANTIATE_TEST_SUITE_P(Stores, SpecialEntries,
                         ::testing::Combine(::testing::Values(Kind::kLocal, Kind::kOneDrive,
                                                              Kind::kDropbox, Kind::kWebDav,
                                                              Kind::kS3),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return fmt::format("Into{}{}", kind_name(std::get<0>(info.param)),
                                              std::get<1>(info.param) ? "Move" : "Copy");
                         });

TEST_F(TransferEngineTest, OneBatchOfThreeKindsArrivesWhileTheMissingOnesAreReported) {
  const int64_t local = stores_.add(Kind::kLocal, "l.txt", "local");
  const int64_t onedrive = stores_.add(Kind::kOneDrive, "o.txt", "onedrive");
  const int64_t gone = stores_.add(Kind::kLocal, "gone.txt", "gone");
  fs::remove(stores_.local_folder("src") / "gone.txt");
  const int64_t webdav = stores_.add(Kind::kWebDav, "w.txt", "webdav");

  const Json reply =
      run(true, {local, onedrive, 999999, gone, webdav}, stores_.destination(Kind::kDropbox));
  EXPECT_EQ(reply["type"], "partial_success") << reply.dump();
  EXPECT_EQ(reply["filesProcessed"], 3);
  EXPECT_EQ(reply["failed"],
            (Json{{{"path", "file_id:999999"}, {"error", "File not found"}},
                  {{"path", (stores_.local_folder("src") / "gone.txt").string()},
                   {"error", "Source file not found: " +
                                 (stores_.local_folder("src") / "gone.txt").string()}}}));
  EXPECT_EQ(reply["newFileIds"].size(), 3u);
  for (const auto& [kind, name, content] : {std::tuple{Kind::kLocal, "l.txt", "local"},
                                            std::tuple{Kind::kOneDrive, "o.txt", "onedrive"},
                                            std::tuple{Kind::kWebDav, "w.txt", "webdav"}}) {
    EXPECT_EQ(stores_.content(Kind::kDropbox, "in", name), content) << name;
    EXPECT_EQ(stores_.content(kind, "src", name), std::nullopt) << name;
  }
  EXPECT_THAT(changed_accounts(), UnorderedElementsAre("db-acct", "od-acct"));
}

TEST_F(TransferEngineTest, AMoveOutOfItsSourceWaitsForConfirmationWhateverTheDestination) {
  const int64_t local = stores_.add(Kind::kLocal, "l.txt", "local");
  const int64_t onedrive = stores_.add(Kind::kOneDrive, "o.txt", "onedrive");
  for (Kind to : {Kind::kLocal, Kind::kOneDrive, Kind::kDropbox, Kind::kWebDav}) {
    EXPECT_EQ(run(true, {local, onedrive}, stores_.destination(to), false),
              (Json{{"type", "error"}, {"message", "Cross-source move requires confirmation"}}))
        << kind_name(to);
  }
  EXPECT_EQ(stores_.content(Kind::kLocal, "src", "l.txt"), "local");
  EXPECT_EQ(stores_.content(Kind::kOneDrive, "src", "o.txt"), "onedrive");
  // Inside its own source a move needs no confirmation.
  const Destination own{Destination::Local{stores_.local_folder("src").string() + "/sub"}};
  fs::create_directories(stores_.local_folder("src") / "sub");
  EXPECT_EQ(run(true, {local}, own, false)["type"], "success");
}

TEST_F(TransferEngineTest, WhenEveryFileFailsTheReplySaysHowManyAndWhyTheFirstDid) {
  const int64_t member = stores_.archive_member();
  EXPECT_EQ(run(false, {999999, member}, stores_.destination(Kind::kWebDav)),
            (Json{{"type", "error"}, {"message", "Failed to copy 2 files: File not found"}}));
  EXPECT_EQ(run(true, {member}, stores_.destination(Kind::kLocal)),
            (Json{{"type", "error"}, {"message", "Cannot move files from archives"}}));
}

// A file damaged on its way to a service that keeps a content hash fails with the reason, is not
// left at the destination looking whole, and keeps its source; the rest of the batch arrives.
TEST_F(TransferEngineTest, AFileDamagedOnTheWayFailsAndKeepsItsSource) {
  struct Case {
    Kind to;
    testing::FaultPlan& faults;
    std::string method;
    std::string target;
    std::string reason;
  };
  const Case cases[] = {
      {Kind::kOneDrive, stores_.cloud.graph.faults(), "PUT", "damaged-OneDrive.txt",
       "Upload verification failed: QuickXorHash mismatch"},
      {Kind::kDropbox, stores_.cloud.dropbox.faults(), "POST", "files/upload",
       "Upload verification failed: content hash mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kind_name(c.to));
    const std::string name = fmt::format("damaged-{}.txt", kind_name(c.to));
    const int64_t damaged = stores_.add(Kind::kLocal, name, std::string(3000, 'd'));
    const int64_t whole = stores_.add(Kind::kLocal, "whole.txt", "whole");
    c.faults.fail_next({{.corrupt_request_body = true}}, c.method, c.target);

    const Json reply = run(true, {damaged, whole}, stores_.destination(c.to));
    EXPECT_EQ(c.faults.faults_left(), 0u);
    EXPECT_EQ(reply["type"], "partial_success") << reply.dump();
    ASSERT_EQ(reply["failed"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["failed"][0]["path"], *row_path(damaged));
    EXPECT_THAT(reply["failed"][0]["error"].get<std::string>(), ::testing::HasSubstr(c.reason));
    EXPECT_EQ(stores_.content(Kind::kLocal, "src", name), std::string(3000, 'd'));
    EXPECT_EQ(row_source(damaged), stores_.local_source);
    EXPECT_EQ(stores_.content(c.to, "in", name), std::nullopt);
    EXPECT_EQ(stores_.content(c.to, "in", "whole.txt"), "whole");
  }
}

// A file whose download from a service that keeps a content hash arrives damaged (one byte
// changed, its length kept) fails against the service's hash before anything is put at the
// destination, whether it lands on this disk or goes on to another store; a move keeps its
// source and the rest of the batch arrives.
TEST_F(TransferEngineTest, ADownloadDamagedOnTheWayFailsBeforeItLandsAndKeepsItsSource) {
  struct Case {
    Kind from;
    Kind to;
    testing::FaultPlan& faults;
    std::string method;
    std::string target;
    std::string reason;
  };
  const Case cases[] = {
      {Kind::kOneDrive, Kind::kLocal, stores_.cloud.graph.faults(), "GET", "/download/",
       "Download verification failed: QuickXorHash mismatch ("},
      {Kind::kDropbox, Kind::kWebDav, stores_.cloud.dropbox.faults(), "POST", "files/download",
       "Download verification failed: content hash mismatch ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} to {}", kind_name(c.from), kind_name(c.to)));
    const std::string name = fmt::format("damaged-{}.txt", kind_name(c.from));
    const std::string whole_name = fmt::format("whole-{}.txt", kind_name(c.from));
    const int64_t damaged = stores_.add(c.from, name, std::string(3000, 'd'));
    const int64_t whole = stores_.add(c.from, whole_name, "whole");
    // The batch goes in order: the first download is the damaged file's.
    c.faults.fail_next({{.corrupt_answer_body = true}}, c.method, c.target);

    const Json reply = run(true, {damaged, whole}, stores_.destination(c.to));
    EXPECT_EQ(c.faults.faults_left(), 0u);
    EXPECT_EQ(reply["type"], "partial_success") << reply.dump();
    ASSERT_EQ(reply["failed"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["failed"][0]["path"], *row_path(damaged));
    EXPECT_THAT(reply["failed"][0]["error"].get<std::string>(), ::testing::HasSubstr(c.reason));
    EXPECT_EQ(stores_.content(c.from, "src", name), std::string(3000, 'd'));
    EXPECT_TRUE(row_path(damaged));
    EXPECT_EQ(stores_.content(c.to, "in", name), std::nullopt);
    EXPECT_EQ(stores_.content(c.to, "in", whole_name), "whole");
    EXPECT_EQ(stores_.content(c.from, "src", whole_name), std::nullopt);
  }
}

// A cancel part-way through a large item, whatever its source and destination: the exchange
// under way is trickled by its server slower than any stall limit, the test cancels by the id of
// the operation's progress events once the exchange has reached the server. The reply and the
// last event say cancelled with nothing done; the partial copy and its temporaries are gone, a
// move keeps its source; a second operation that waited for the lock meanwhile (and said so)
// runs once the first has answered.
TEST_F(TransferEngineTest, ACancelPartWayThroughALargeItemStopsItAndTheNextOperationRuns) {
  struct Case {
    Kind from;
    Kind to;
    testing::FaultPlan& faults;
    std::string method;
    std::string target;
    size_t size;
    // The service stores an upload before it answers: a cut answer leaves the copy there whole.
    bool stored_before_the_answer = false;
  };
  const size_t large = 5 * 1024 * 1024;  // above the single-request upload of OneDrive
  const Case cases[] = {
      {Kind::kOneDrive, Kind::kLocal, stores_.cloud.graph.faults(), "GET", "/download/", large},
      {Kind::kDropbox, Kind::kWebDav, stores_.cloud.dropbox.faults(), "POST", "files/download",
       large},
      {Kind::kOneDrive, Kind::kS3, stores_.cloud.graph.faults(), "GET", "/download/", large},
      {Kind::kLocal, Kind::kOneDrive, stores_.cloud.graph.faults(), "POST", "createUploadSession",
       large},
      {Kind::kS3, Kind::kOneDrive, stores_.cloud.graph.faults(), "POST", "createUploadSession",
       large},
      {Kind::kWebDav, Kind::kDropbox, stores_.cloud.dropbox.faults(), "POST", "files/upload", large,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} to {}", kind_name(c.from), kind_name(c.to)));
    events_.clear();
    const std::string name = fmt::format("large-{}-{}.bin", kind_name(c.from), kind_name(c.to));
    const std::string content(c.size, 'L');
    const int64_t file = stores_.add(c.from, name, content);
    const int64_t next = stores_.add(Kind::kLocal, "next-" + name, "next");
    c.faults.fail_next({testing::trickled_answer()}, c.method, c.target);

    std::atomic<bool> ended{false};
    std::optional<Json> cut;
    std::thread first([&] {
      cut = run(true, {file}, stores_.destination(c.to));
      ended = true;
    });
    testing::wait_until([&] { return c.faults.faults_left() == 0 || ended; });
    if (ended || c.faults.faults_left() != 0) {
      first.join();
      FAIL() << "the trickled exchange was never reached: " << (cut ? cut->dump() : "");
    }
    auto started = events_.wait_for("file-operation-progress", std::chrono::seconds(30));
    ASSERT_TRUE(started);
    const std::string id = (*started)["operationId"];

    std::optional<Json> queued;
    std::thread second([&] { queued = run(false, {next}, stores_.destination(Kind::kLocal)); });
    const auto waiting = events_.wait_for(
        "file-operation-progress",
        [&](const Json& p) { return p["operationId"] != id && p["status"] == "pending"; },
        std::chrono::seconds(30));
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(queued);

    cancel_and_join(id, first,
                    fmt::format("a trickled {} to {}", kind_name(c.from), kind_name(c.to)));
    second.join();

    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, (Json{{"type", "cancelled"},
                          {"filesProcessed", 0},
                          {"failed", Json::array()},
                          {"newFileIds", Json::array()}}));
    std::vector<Json> own;
    for (const Json& p : events_.payloads_of("file-operation-progress")) {
      if (p["operationId"] == id) own.push_back(p);
    }
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.back()["status"], "cancelled");
    EXPECT_EQ(stores_.content(c.from, "src", name), content);
    EXPECT_EQ(row_path(file).has_value(), true);
    const auto there = stores_.content(c.to, "in", name);
    if (c.stored_before_the_answer) {
      EXPECT_TRUE(!there || *there == content);
    } else {
      EXPECT_EQ(there, std::nullopt);
    }
    // No temporary or staging entry stays beside what the destination holds.
    for (const auto& [path, _] : stores_.tree(c.to, "in", "")) {
      EXPECT_EQ(path.find("kendrivel"), std::string::npos) << path;
    }

    ASSERT_TRUE(queued);
    EXPECT_EQ((*queued)["type"], "success") << queued->dump();
    EXPECT_EQ(stores_.content(Kind::kLocal, "in", "next-" + name), "next");
  }
}

// A download trickled slower than any stall limit notices ends as too slow (the test mode's
// shorter limit), so that it fails alone and the rest of the batch goes on.
TEST_F(TransferEngineTest, ATrickledDownloadTimesOutAndFailsAlone) {
  ScopedEnv test_mode("KENDRIVEL_E2E", "1");
  // Longer than the second between two trickled bytes: only the low-speed limit can end it.
  ScopedEnv limit("KENDRIVEL_E2E_STALL_TIMEOUT_MS", "3000");
  const int64_t slow = stores_.add(Kind::kOneDrive, "slow.bin", std::string(4000, 's'));
  const int64_t quick = stores_.add(Kind::kLocal, "quick.txt", "quick");
  // Every attempt of the slow file meets the trickle.
  std::vector<testing::Fault> trickles(8, testing::trickled_answer());
  stores_.cloud.graph.faults().fail_next(trickles, "GET", "/download/");
  const Json reply = run(false, {slow, quick}, stores_.destination(Kind::kLocal));
  stores_.cloud.graph.faults().fail_next({});
  EXPECT_EQ(reply["type"], "partial_success") << reply.dump();
  ASSERT_EQ(reply["failed"].size(), 1u) << reply.dump();
  EXPECT_EQ(reply["failed"][0]["path"], *row_path(slow));
  EXPECT_THAT(reply["failed"][0]["error"].get<std::string>(), ::testing::HasSubstr("timed out"));
  EXPECT_EQ(stores_.content(Kind::kLocal, "in", "slow.bin"), std::nullopt);
  EXPECT_EQ(stores_.content(Kind::kLocal, "in", "quick.txt"), "quick");
}

// An upload to a WebDAV server cut by a cancel once the server holds its temporary name: the
// temporary is removed at once, nothing takes the file's name, and the move keeps its source.
TEST_F(TransferEngineTest, ACancelledUploadRemovesItsTemporaryFromTheServer) {
  const std::string server = peers->webdav("apache").url();
  const size_t path_at = server.find('/', server.find("//") + 2);
  testing::FaultProxy proxy(server.substr(0, path_at));
  const int64_t proxied = peers->add_source(catalogue_.db(), "apache", test_root(), "Proxied",
                                            proxy.url(server.substr(path_at)));
  const std::string content(5 * 1024 * 1024, 'u');
  const int64_t file = stores_.add(Kind::kLocal, "upload.bin", content);
  proxy.faults().fail_next({testing::trickled_answer()}, "PUT", ".kendrivel-tmp");

  std::atomic<bool> ended{false};
  std::optional<Json> cut;
  std::thread upload([&] {
    cut = run(true, {file}, {Destination::Network{static_cast<uint64_t>(proxied), "/in"}});
    ended = true;
  });
  // On the server's own disk: listings leave temporary names out.
  const fs::path temporary =
      peers->webdav("apache").data() / test_root() / "in" / "upload.bin.kendrivel-tmp";
  testing::wait_until([&] {
    std::error_code error;
    return ended || fs::file_size(temporary, error) == content.size();
  });
  if (ended) {
    upload.join();
    FAIL() << "the upload ended before its temporary was on the server: "
           << (cut ? cut->dump() : "");
  }
  auto started = events_.wait_for("file-operation-progress", std::chrono::seconds(30));
  ASSERT_TRUE(started);
  cancel_and_join((*started)["operationId"], upload, "a large upload");
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)["type"], "cancelled") << cut->dump();
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(stores_.content(Kind::kWebDav, "in", "upload.bin"), std::nullopt);
  EXPECT_EQ(stores_.content(Kind::kLocal, "src", "upload.bin"), content);
  EXPECT_EQ(catalogue_.scalar("SELECT COUNT(*) FROM pending_uploads"), 0);
}

// A folder walk cancelled while one of its files is under way: what arrived stays, the move
// keeps its whole source, and the reply says how far it came.
TEST_F(TransferEngineTest, ACancelledFolderWalkKeepsTheSourceOfItsMove) {
  stores_.put_tree(Kind::kDropbox, "src",
                   {{"G/a.txt", "a"}, {"G/b-large.bin", std::string(1 << 20, 'b')}});
  stores_.cloud.dropbox.faults().fail_next({testing::trickled_answer()}, "POST", "files/download");
  std::optional<Json> cut;
  std::thread walk([&] {
    auto reply =
        move_folder_to(stores_.folder_transfer(Kind::kDropbox, "G",
                                               stores_.destination(Kind::kLocal), std::nullopt),
                       events_, catalogue_.db(), stores_.stores, lock_);
    EXPECT_TRUE(reply) << reply.error().message();
    if (reply) cut = Json(*reply);
  });
  ASSERT_TRUE(
      testing::wait_until([&] { return stores_.cloud.dropbox.faults().faults_left() == 0; }));
  auto started = events_.wait_for("file-operation-progress", std::chrono::seconds(30));
  ASSERT_TRUE(started);
  cancel_and_join((*started)["operationId"], walk, "a folder walk");
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)["type"], "cancelled") << cut->dump();
  EXPECT_EQ(events_.payloads_of("file-operation-progress").back()["status"], "cancelled");
  EXPECT_EQ(stores_.tree(Kind::kDropbox, "src", "G"),
            (Tree{{"a.txt", "a"}, {"b-large.bin", std::string(1 << 20, 'b')}}));
  const Tree arrived = stores_.tree(Kind::kLocal, "in", "G");
  EXPECT_EQ(arrived.count("b-large.bin"), 0u);
  for (const auto& [path, _] : stores_.tree(Kind::kLocal, "in", "")) {
    EXPECT_EQ(path.find("kendrivel"), std::string::npos) << path;
  }
}

// Ids named more than once in one call are one file: it is sent once, and counted once.
TEST_F(TransferEngineTest, RepeatedIdsInOneBatchAreDoneOnce) {
  const int64_t one = stores_.add(Kind::kWebDav, "one.txt", "one");
  const size_t puts_before = stores_.cloud.dropbox.requests().size();
  const std::vector<int64_t> ids(2000, one);
  const Json reply = run(false, ids, stores_.destination(Kind::kDropbox));
  EXPECT_EQ(reply["type"], "success") << reply.dump();
  EXPECT_EQ(reply["filesProcessed"], 1);
  EXPECT_EQ(reply["newFileIds"].size(), 1u);
  size_t uploads = 0;
  const auto requests = stores_.cloud.dropbox.requests();
  for (size_t i = puts_before; i < requests.size(); ++i) {
    if (requests[i].target.find("files/upload") != std::string::npos) ++uploads;
  }
  EXPECT_EQ(uploads, 1u);
  EXPECT_LT(requests.size() - puts_before, 10u);
  EXPECT_EQ(events_.payloads_of("file-operation-progress").back()["total"], 1);
}

// The suites that run over every store, rclone's WebDAV server among them.
class EveryStoreTest : public TransferEngineTest, public ::testing::WithParamInterface<Kind> {
 protected:
  static void SetUpTestSuite() {
    TransferEngineTest::SetUpTestSuite();
    if (!peers->rclone) peers->rclone.emplace();
  }
};

class BatchRenameStores : public EveryStoreTest {};

TEST_P(BatchRenameStores, ABatchAndItsUndoRenameOnTheStoreAndInTheCatalogue) {
  const Kind kind = GetParam();
  const int64_t a = stores_.add(kind, "a.txt", "alpha");
  const int64_t b = stores_.add(kind, "b.txt", "beta");
  const std::string a_path = *row_path(a);
  const std::vector<RenameInstruction> renames{{a, "a renamed é.txt"}, {b, "b (2).txt"}};

  const Json renamed = Json(rename_batch(renames, events_, catalogue_.db(), stores_.stores, lock_));
  ASSERT_EQ(renamed["type"], "success") << renamed.dump();
  EXPECT_EQ(stores_.content(kind, "src", "a renamed é.txt"), "alpha");
  EXPECT_EQ(stores_.content(kind, "src", "b (2).txt"), "beta");
  EXPECT_EQ(stores_.content(kind, "src", "a.txt"), std::nullopt);
  EXPECT_TRUE(row_path(a)->ends_with("/a renamed é.txt")) << *row_path(a);

  auto undone =
      undo_rename_batch(renamed["undoId"], events_, catalogue_.db(), stores_.stores, lock_);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(Json(*undone), (Json{{"type", "success"}, {"filesProcessed", 2}, {"undoId", ""}}));
  EXPECT_EQ(stores_.content(kind, "src", "a.txt"), "alpha");
  EXPECT_EQ(stores_.content(kind, "src", "b.txt"), "beta");
  EXPECT_EQ(stores_.content(kind, "src", "a renamed é.txt"), std::nullopt);
  EXPECT_EQ(row_path(a), a_path);

  // One file renamed on its own goes the same way.
  const Json single = Json(*rename_file(b, "single.txt", catalogue_.db(), stores_.stores, lock_));
  EXPECT_EQ(single["type"], "success") << single.dump();
  EXPECT_EQ(stores_.content(kind, "src", "single.txt"), "beta");
}

// A batch cut short by a crash leaves its journal ahead of the stores and the catalogue: one
// rename done everywhere, one journalled and never sent, one done in the store whose row had not
// followed yet, and, where a store renames by a copy and a removal, one copied and not removed.
// An undo cut short leaves one more: a file its store has under the old name again, its row not
// yet. The undo finds each file where its store holds it and gives every one its old name back.
TEST_P(BatchRenameStores, AnUndoRestoresABatchCutAtAnyStep) {
  const Kind kind = GetParam();
  const int64_t done = stores_.add(kind, "done.txt", "d");
  const int64_t reverted = stores_.add(kind, "reverted.txt", "v");
  const int64_t unsent = stores_.add(kind, "unsent.txt", "u");
  const int64_t unrecorded = stores_.add(kind, "unrecorded.txt", "r");
  const int64_t halfway = stores_.add(kind, "halfway.txt", "h");
  const Json renamed = Json(rename_batch({{done, "done 2.txt"}, {reverted, "reverted 2.txt"}},
                                         events_, catalogue_.db(), stores_.stores, lock_));
  ASSERT_EQ(renamed["type"], "success") << renamed.dump();
  const std::string undo_id = renamed["undoId"];

  auto entries = read_undo_entries(*persistence::load_undo_record(catalogue_.db(), undo_id));
  ASSERT_TRUE(entries);
  const store::StoreRegistry registry(catalogue_.db(), &stores_.registry);
  const auto reverted_row = persistence::get_file_by_id(catalogue_.db(), reverted);
  const store::StoredFile back = *registry.for_file(*reverted_row);
  ASSERT_TRUE(back.store->rename(back.ref, "reverted.txt"));
  auto journal = [&](int64_t id, const std::string& new_name) {
    const auto row = persistence::get_file_by_id(catalogue_.db(), id);
    const std::string folder = row->path.substr(0, row->path.rfind('/'));
    entries->push_back({id, row->name, new_name, row->path, folder + "/" + new_name});
    return *registry.for_file(*row);
  };
  journal(unsent, "unsent 2.txt");
  const store::StoredFile stored = journal(unrecorded, "unrecorded 2.txt");
  ASSERT_TRUE(stored.store->rename(stored.ref, "unrecorded 2.txt"));
  const store::StoredFile half = journal(halfway, "halfway 2.txt");
  const bool copies_then_removes = !half.store->capabilities().atomic_rename;
  if (copies_then_removes) {
    const fs::path local = scratch_.path() / "halfway";
    testing::write_file(local, "h");
    ASSERT_TRUE(half.store->upload(local, {store::parent_path(half.ref.path)}, "halfway 2.txt",
                                   store::Replace::kNo));
  }
  ASSERT_TRUE(persistence::update_undo_record(catalogue_.db(), undo_id, Json(*entries).dump()));

  auto undone = undo_rename_batch(undo_id, events_, catalogue_.db(), stores_.stores, lock_);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(Json(*undone), (Json{{"type", "success"}, {"filesProcessed", 5}, {"undoId", ""}}));
  for (const auto& [name, content] :
       {std::pair{"done", "d"}, std::pair{"reverted", "v"}, std::pair{"unsent", "u"},
        std::pair{"unrecorded", "r"}, std::pair{"halfway", "h"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(stores_.content(kind, "src", fmt::format("{}.txt", name)), content);
    EXPECT_EQ(stores_.content(kind, "src", fmt::format("{} 2.txt", name)), std::nullopt);
  }
  for (const int64_t id : {done, reverted, unsent, unrecorded, halfway}) {
    EXPECT_FALSE(row_path(id)->ends_with(" 2.txt")) << *row_path(id);
  }
  // What the undo renamed back is journalled as its own batch: the two renames that happened.
  EXPECT_EQ(catalogue_.scalar("SELECT json_array_length(data) FROM batch_rename_undo"), 2);
}

INSTANTIATE_TEST_SUITE_P(Stores, BatchRenameStores,
                         ::testing::Values(Kind::kLocal, Kind::kOneDrive, Kind::kDropbox,
                                           Kind::kWebDav, Kind::kS3),
                         [](const auto& info) { return std::string(kind_name(info.param)); });

class StoreEdits : public EveryStoreTest {
 protected:
  // The row of a file below the kind's "src" folder, with the reference its service keeps.
  int64_t add_row(Kind kind, const std::string& relative) {
    const FolderTransfer at = stores_.folder_transfer(kind, relative, {}, std::nullopt);
    std::optional<std::string> remote_id;
    if (kind == Kind::kOneDrive) remote_id = stores_.cloud.graph.item_at(at.folder_path)->id;
    if (kind == Kind::kDropbox) remote_id = stores_.cloud.dropbox.entry_at(at.folder_path)->id;
    if (kind == Kind::kWebDav || kind == Kind::kS3 || kind == Kind::kRclone) {
      remote_id = at.folder_path;
    }
    return catalogue_.add_file(at.source_id, at.folder_path, std::nullopt, remote_id);
  }
  std::optional<std::string> row_remote_id(int64_t id) const {
    auto found = persistence::get_file_by_id(catalogue_.db(), id);
    return found ? found->remote_id : std::nullopt;
  }

  bool is_network(Kind kind) const {
    return kind == Kind::kWebDav || kind == Kind::kS3 || kind == Kind::kRclone;
  }
  int64_t source_of(Kind kind) const {
    return kind == Kind::kLocal ? stores_.local_source : stores_.destination_source(kind);
  }

  // A new folder below the kind's "src" folder through the command the interface calls for it.
  Json new_folder(Kind kind, const std::string& parent_relative, const std::string& name) {
    const std::string parent = stores_.store_path(kind, "src", parent_relative);
    if (kind == Kind::kLocal) return Json(create_folder(parent, name, catalogue_.db(), lock_));
    if (is_network(kind)) {
      return Json(create_network_folder(source_of(kind), parent, name, catalogue_.db(),
                                        stores_.stores, lock_));
    }
    // OneDrive's folders are named by their item ids, Dropbox's by their paths.
    std::string reference = parent;
    if (kind == Kind::kOneDrive) {
      if (auto item = stores_.cloud.graph.item_at(parent)) reference = item->id;
    }
    auto made = create_cloud_folder(source_of(kind), reference, parent, name, events_,
                                    catalogue_.db(), lock_);
    if (!made) return Json(made.error().message());
    Json reply = Json(*made);
    reply.erase("folderId");
    return reply;
  }

  // A folder below the kind's "src" folder deleted through the command the interface calls.
  Json delete_folder_of(Kind kind, const std::string& relative) {
    const std::string path = stores_.store_path(kind, "src", relative);
    if (kind == Kind::kLocal) {
      return Json(delete_folder(path, events_, catalogue_.db(), lock_, runner_));
    }
    if (is_network(kind)) {
      return Json(delete_network_folder(source_of(kind), path, events_, catalogue_.db(),
                                        stores_.stores, lock_, runner_));
    }
    std::string reference = path;
    if (kind == Kind::kOneDrive) {
      if (auto item = stores_.cloud.graph.item_at(path)) reference = item->id;
    }
    auto deleted = delete_cloud_folder(source_of(kind), {reference, path}, events_, catalogue_.db(),
                                       lock_, runner_);
    return deleted ? Json(*deleted) : Json(deleted.error().message());
  }

  ScopedEnv data_home_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
  TaskRunner runner_;
};

// Names with spaces, letters beyond ASCII, "#", "%" and "+" reach every store as they are;
// "?" and ":" are refused by the name check before any store is asked.
TEST_P(StoreEdits, FilesAndFoldersAreRenamedInTheirStoreWithTheRowsBelowThem) {
  const Kind kind = GetParam();
  const int64_t plain = stores_.add(kind, "plain.txt", "p");
  const int64_t marks = stores_.add(kind, "marks.txt", "m");
  const struct {
    int64_t id;
    std::string from, to, content;
  } renames[] = {{plain, "plain.txt", "two words é.txt", "p"},
                 {marks, "marks.txt", "#1 100% a+b.txt", "m"}};
  for (const auto& c : renames) {
    SCOPED_TRACE(c.to);
    const Json reply = Json(*rename_file(c.id, c.to, catalogue_.db(), stores_.stores, lock_));
    ASSERT_EQ(reply["type"], "success") << reply.dump();
    EXPECT_EQ(reply["newPath"], stores_.store_path(kind, "src", c.to));
    EXPECT_EQ(row_path(c.id), stores_.store_path(kind, "src", c.to));
    EXPECT_EQ(stores_.content(kind, "src", c.to), c.content);
    EXPECT_EQ(stores_.content(kind, "src", c.from), std::nullopt);
  }
  const struct {
    std::string name;
    Json reply;
  } refusals[] = {
      {"#1 100% a+b.txt",
       {{"type", "conflict"},
        {"existingPath", stores_.store_path(kind, "src", "#1 100% a+b.txt")}}},
      {"why?.txt", {{"type", "error"}, {"message", "Filename cannot contain '?'"}}},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(Json(*rename_file(plain, c.name, catalogue_.db(), stores_.stores, lock_)), c.reply)
        << c.name;
  }
  EXPECT_EQ(stores_.content(kind, "src", "two words é.txt"), "p");
  EXPECT_EQ(stores_.content(kind, "src", "#1 100% a+b.txt"), "m");

  // An S3 folder's keys are copied to their new names, and s3rver reads a CopyObject's source
  // (percent-encoded, as S3 requires) with decodeURI, which leaves "%23" and "%2B" encoded: there
  // the keys of the folder go without "#" and "+".
  const bool s3rver = kind == Kind::kS3;
  const std::string name = s3rver ? "Album 1" : "Album #1";
  const std::string inner = s3rver ? "b c.txt" : "b+c.txt";
  stores_.put_tree(kind, "src",
                   {{name + "/in 100%.txt", "x"}, {name + "/deep/" + inner, "y"}, {"Taken", "/"}});
  const int64_t in = add_row(kind, name + "/in 100%.txt");
  const int64_t deep = add_row(kind, name + "/deep/" + inner);
  const FolderTransfer album = stores_.folder_transfer(kind, name, {}, std::nullopt);
  const std::string renamed = stores_.store_path(kind, "src", "Photos été+");
  auto reply = rename_folder(album.folder_path, "Photos été+", album.cloud_folder_id,
                             album.source_id, catalogue_.db(), stores_.stores, lock_);
  ASSERT_TRUE(reply) << reply.error().message();
  ASSERT_EQ(Json(*reply), (Json{{"type", "success"}, {"newPath", renamed}}));
  EXPECT_EQ(stores_.tree(kind, "src", "Photos été+"),
            (Tree{{"in 100%.txt", "x"}, {"deep/" + inner, "y"}}));
  EXPECT_EQ(stores_.tree(kind, "src", name), Tree{});
  EXPECT_EQ(row_path(in), renamed + "/in 100%.txt");
  EXPECT_EQ(row_path(deep), renamed + "/deep/" + inner);
  // Network rows are known by their paths, which follow.
  if (kind == Kind::kWebDav || kind == Kind::kS3 || kind == Kind::kRclone) {
    EXPECT_EQ(row_remote_id(deep), renamed + "/deep/" + inner);
  }

  const FolderTransfer moved = stores_.folder_transfer(kind, "Photos été+", {}, std::nullopt);
  const Json taken = Json(*rename_folder(moved.folder_path, "Taken", moved.cloud_folder_id,
                                         moved.source_id, catalogue_.db(), stores_.stores, lock_));
  EXPECT_EQ(taken, (Json{{"type", "conflict"},
                         {"existingPath", stores_.store_path(kind, "src", "Taken")}}));
  EXPECT_EQ(stores_.tree(kind, "src", "Photos été+").size(), 2u);
}

TEST_P(StoreEdits, NewFoldersAndDeletesGoThroughTheStore) {
  const Kind kind = GetParam();
  stores_.put_tree(kind, "src", {{"keep.txt", "k"}});
  const std::string made = stores_.store_path(kind, "src", "New #1 été 100%+");
  const struct {
    std::string parent, name;
    Json reply;
  } folders[] = {
      {"", "New #1 été 100%+", {{"type", "success"}, {"path", made}}},
      {"", "New #1 été 100%+", {{"type", "already_exists"}}},
      {"", "keep.txt", {{"type", "already_exists"}}},
      // Where folders are only prefixes of keys, no parent is ever missing.
      {"none", "x",
       kind == Kind::kS3
           ? Json{{"type", "success"}, {"path", stores_.store_path(kind, "src", "none/x")}}
           : Json{{"type", "error"},
                  {"message",
                   "Parent folder not found: " + stores_.store_path(kind, "src", "none")}}},
      // "?" is the cloud services' to refuse, not a disk's, a WebDAV server's or a bucket's.
      {"", "New? #Folder",
       kind == Kind::kOneDrive || kind == Kind::kDropbox
           ? Json{{"type", "error"}, {"message", "Filename cannot contain '?'"}}
           : Json{{"type", "success"}, {"path", stores_.store_path(kind, "src", "New? #Folder")}}},
  };
  for (const auto& c : folders) {
    EXPECT_EQ(new_folder(kind, c.parent, c.name), c.reply) << c.parent << " " << c.name;
  }
  auto there = stores_.store_of(kind)->stat({made});
  ASSERT_TRUE(there && *there) << made;
  EXPECT_TRUE((*there)->is_folder);

  const int64_t file = stores_.add(kind, "gone #1 100%+ é.txt", "g");
  auto deleted = delete_files({file}, events_, catalogue_.db(), stores_.stores, lock_, runner_);
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(Json(*deleted)["filesProcessed"], 1) << Json(*deleted).dump();
  EXPECT_EQ(stores_.content(kind, "src", "gone #1 100%+ é.txt"), std::nullopt);
  EXPECT_EQ(row_path(file), std::nullopt);
  // Gone already: named in the reply, and nothing else changes.
  const int64_t vanished = stores_.add(kind, "vanished.txt", "v");
  stores_.vanish(vanished);
  deleted = delete_files({vanished}, events_, catalogue_.db(), stores_.stores, lock_, runner_);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(Json(*deleted)["type"], "error") << Json(*deleted).dump();

  stores_.put_tree(
      kind, "src",
      {{"Old #1 100%+/a.txt", "a"}, {"Old #1 100%+/deep/b.txt", "b"}, {"Old #1 100%x/c.txt", "c"}});
  const int64_t inside = add_row(kind, "Old #1 100%+/deep/b.txt");
  const int64_t sibling = add_row(kind, "Old #1 100%x/c.txt");
  EXPECT_EQ(delete_folder_of(kind, "Old #1 100%+"), (Json{{"type", "success"}}));
  EXPECT_EQ(stores_.tree(kind, "src", "Old #1 100%+"), Tree{});
  EXPECT_EQ(row_path(inside), std::nullopt);
  EXPECT_EQ(row_path(sibling), stores_.store_path(kind, "src", "Old #1 100%x/c.txt"));
  EXPECT_EQ(stores_.tree(kind, "src", "Old #1 100%x"), (Tree{{"c.txt", "c"}}));
  // Gone already: not found, except to the network folder command, for which it is deleted as
  // asked (another client may have removed it).
  EXPECT_EQ(delete_folder_of(kind, "Old #1 100%+"),
            (Json{{"type", is_network(kind) ? "success" : "not_found"}}));
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreEdits,
                         ::testing::Values(Kind::kLocal, Kind::kOneDrive, Kind::kDropbox,
                                           Kind::kWebDav, Kind::kS3, Kind::kRclone),
                         [](const auto& info) { return std::string(kind_name(info.param)); });

}  // namespace
}  // namespace kendrivel::operations
