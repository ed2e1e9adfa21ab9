// What arrives is checked before it counts, whatever the servers say: each remote store (the fake
// Graph and Dropbox services, Apache mod_dav, rclone and s3rver behind a proxy) lies within its
// protocol in one way per case (a body shorter than the file, a body of the file's length with
// other bytes, a write acknowledged and stored short, a MOVE or COPY acknowledged and not made, a
// file renamed on the service since it was listed), during a copy and a move into and out of it.
// The item fails alone and names itself; the source stays whole; nothing short or damaged stands
// under the file's name; no temporary name stays on a server without its record. And a file
// copied from a remote store into a local folder lands as the user's own files do: the mode of
// a new file under the umask, and the time the store gave it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "network/network_source.h"
#include "network/registry.h"
#include "operations/file_transfer.h"
#include "operations/folder_transfer.h"
#include "operations/renames.h"
#include "persistence/files.h"
#include "persistence/pending_uploads.h"
#include "store/registry.h"
#include "support/catalogue.h"
#include "support/cloud_accounts.h"
#include "support/fault_proxy.h"
#include "support/network_peers.h"
#include "support/temp_dir.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using models::CloudProvider;
using models::Destination;
using testing::Fault;

// WebDAV is Apache mod_dav; kRclone is rclone serve webdav.
enum class Remote { kOneDrive, kDropbox, kWebDav, kRclone, kS3 };

const char* remote_name(Remote remote) {
  switch (remote) {
    case Remote::kOneDrive:
      return "OneDrive";
    case Remote::kDropbox:
      return "Dropbox";
    case Remote::kWebDav:
      return "WebDav";
    case Remote::kRclone:
      return "Rclone";
    case Remote::kS3:
      return "S3";
  }
  return "";
}

testing::NetworkPeers* arrival_peers = nullptr;

// A payload larger than one read of the clients, so that half of it is a real part.
std::string payload_of(const std::string& name) {
  std::string payload(150 * 1024, '\0');
  for (size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<char>((i * 31 + name.size()) % 251);
  }
  return payload;
}

// Each remote store with a folder files come from ("src") and one they go to ("in"); a WebDAV
// share and an S3 prefix are each reached twice, directly (to set up and to look) and through a
// proxy that plays the faults (the sources the transfers use).
class ArrivalStores {
 public:
  ArrivalStores(const testing::TestCatalogue& catalogue, const fs::path& scratch,
                const std::string& root)
      : cloud(catalogue),
        stores(catalogue.db(), &registry),
        catalogue_(catalogue),
        scratch_(scratch) {
    testing::register_network_connectors(registry, catalogue.db());
    fs::create_directories(local_folder("src"));
    fs::create_directories(local_folder("in"));
    local_source = catalogue.add_local_source("Src", local_folder("src").string());
    catalogue.add_local_source("In", local_folder("in").string());
    cloud.graph.add_folder("/", "Src");
    onedrive_in = cloud.graph.add_folder("/", "In");
    cloud.dropbox.add_folder("/Src");
    cloud.dropbox.add_folder("/In");
    webdav_direct = arrival_peers->add_source(catalogue.db(), "apache", root, "Share");
    s3_direct = arrival_peers->add_source(catalogue.db(), "s3", root, "Bucket");
    rclone_direct = arrival_peers->add_source(catalogue.db(), "rclone", root, "Rclone");
    webdav = proxied("apache", arrival_peers->apache.url(), root, webdav_proxy);
    rclone = proxied("rclone", arrival_peers->webdav("rclone").url(), root, rclone_proxy);
    s3 = proxied("s3", arrival_peers->s3->endpoint_url(), root, s3_proxy);
    // A WebDAV server takes files only into folders that exist.
    for (const Remote server : {Remote::kWebDav, Remote::kRclone}) {
      const auto share = direct(server);
      EXPECT_TRUE(share->create_folder({""}, "src"));
      EXPECT_TRUE(share->create_folder({""}, "in"));
    }
  }

  fs::path local_folder(const std::string& folder) const { return scratch_ / "local" / folder; }

  // The store of the remote as the test sees it, past any proxy.
  std::shared_ptr<const store::Store> direct(Remote remote) const {
    const store::StoreRegistry stores(catalogue_.db(), &registry);
    switch (remote) {
      case Remote::kOneDrive:
        return stores.for_account(CloudProvider::kOneDrive, "od-acct");
      case Remote::kDropbox:
        return stores.for_account(CloudProvider::kDropbox, "db-acct");
      case Remote::kWebDav:
        return *stores.for_source(webdav_direct);
      case Remote::kRclone:
        return *stores.for_source(rclone_direct);
      case Remote::kS3:
        return *stores.for_source(s3_direct);
    }
    return nullptr;
  }

  std::string folder_path(Remote remote, const std::string& folder) const {
    const bool in_cloud = remote == Remote::kOneDrive || remote == Remote::kDropbox;
    return in_cloud ? (folder == "src" ? "/Src" : "/In") : "/" + folder;
  }

  // A file of the remote's "src" folder with its catalogue row (of the proxied source for a
  // network store); answers the row's id.
  int64_t add(Remote remote, const std::string& name, const std::string& content) {
    const std::string path = folder_path(remote, "src") + "/" + name;
    switch (remote) {
      case Remote::kOneDrive:
        return catalogue_.add_file(cloud.onedrive_source, path, std::nullopt,
                                   cloud.graph.add_file("/Src", name, content));
      case Remote::kDropbox:
        cloud.dropbox.add_file(path, content);
        return catalogue_.add_file(cloud.dropbox_source, path, std::nullopt,
                                   cloud.dropbox.entry_at(path)->id);
      case Remote::kWebDav:
      case Remote::kRclone:
      case Remote::kS3: {
        const fs::path local = scratch_ / "outgoing";
        testing::write_file(local, content);
        auto put = direct(remote)->upload(local, {"/src"}, name, store::Replace::kNo);
        EXPECT_TRUE(put) << put.error().message();
        network::RemoteEntry entry{.path = path, .name = name, .is_dir = false};
        entry.size = content.size();
        entry.modified = put ? put->modified : std::nullopt;
        return testing::record_remote_file(catalogue_.db(), network_source(remote), entry);
      }
    }
    return 0;
  }

  // A folder of the remote's "src" folder holding one file, as a folder transfer names it.
  FolderTransfer add_folder(Remote remote, const std::string& folder, const std::string& name,
                            const std::string& content, Destination to) {
    const std::string path = folder_path(remote, "src") + "/" + folder;
    switch (remote) {
      case Remote::kOneDrive: {
        const std::string id = cloud.graph.add_folder("/Src", folder);
        cloud.graph.add_file(path, name, content);
        return {path, cloud.onedrive_source, std::move(to), true, id, std::nullopt};
      }
      case Remote::kDropbox:
        cloud.dropbox.add_folder(path);
        cloud.dropbox.add_file(path + "/" + name, content);
        return {path, cloud.dropbox_source, std::move(to), true, path, std::nullopt};
      case Remote::kWebDav:
      case Remote::kRclone:
      case Remote::kS3: {
        EXPECT_TRUE(direct(remote)->create_folder({"/src"}, folder));
        const fs::path local = scratch_ / "outgoing";
        testing::write_file(local, content);
        EXPECT_TRUE(direct(remote)->upload(local, {path}, name, store::Replace::kNo));
        return {path, network_source(remote), std::move(to), false, std::nullopt, std::nullopt};
      }
    }
    return {};
  }

  int64_t add_local(const std::string& name, const std::string& content) {
    const fs::path path = local_folder("src") / name;
    testing::write_file(path, content);
    return catalogue_.add_file(local_source, path.string());
  }

  // The content of `name` in the remote's folder, none when nothing is there.
  std::optional<std::string> content(Remote remote, const std::string& folder,
                                     const std::string& name) const {
    const auto store = direct(remote);
    const std::string path = folder_path(remote, folder) + "/" + name;
    auto found = store->stat({path});
    EXPECT_TRUE(found) << found.error().message();
    if (!found || !*found) return std::nullopt;
    auto copy = store->download({path});
    EXPECT_TRUE(copy) << copy.error().message();
    if (!copy) return std::nullopt;
    std::string bytes = testing::read_file(copy->path);
    fs::remove(copy->path);
    return bytes;
  }

  // Whether anything stands at the path (a temporary name that listings leave out among them).
  bool present(Remote remote, const std::string& path) const {
    auto found = direct(remote)->stat({path});
    EXPECT_TRUE(found) << found.error().message();
    return found && *found;
  }

  Destination destination(Remote remote) const {
    switch (remote) {
      case Remote::kOneDrive:
        return {Destination::Cloud{"od-acct", onedrive_in, "/In", CloudProvider::kOneDrive}};
      case Remote::kDropbox:
        return {Destination::Cloud{"db-acct", "", "/In", CloudProvider::kDropbox}};
      case Remote::kWebDav:
      case Remote::kRclone:
      case Remote::kS3:
        return {Destination::Network{static_cast<uint64_t>(network_source(remote)), "/in"}};
    }
    return {};
  }

  testing::FaultPlan& faults(Remote remote) {
    switch (remote) {
      case Remote::kOneDrive:
        return cloud.graph.faults();
      case Remote::kDropbox:
        return cloud.dropbox.faults();
      case Remote::kWebDav:
        return webdav_proxy->faults();
      case Remote::kRclone:
        return rclone_proxy->faults();
      case Remote::kS3:
        return s3_proxy->faults();
    }
    return webdav_proxy->faults();
  }

  // Every request that met the proxy in front of a network store.
  std::vector<testing::ServedRequest> requests(Remote remote) const {
    const auto& proxy = remote == Remote::kWebDav   ? webdav_proxy
                        : remote == Remote::kRclone ? rclone_proxy
                                                    : s3_proxy;
    return proxy->requests();
  }

  int64_t network_source(Remote remote) const {
    return remote == Remote::kWebDav ? webdav : remote == Remote::kRclone ? rclone : s3;
  }
  int64_t source_of(Remote remote) const {
    switch (remote) {
      case Remote::kOneDrive:
        return cloud.onedrive_source;
      case Remote::kDropbox:
        return cloud.dropbox_source;
      default:
        return network_source(remote);
    }
  }

  testing::CloudAccounts cloud;
  network::ConnectorRegistry registry;
  const store::StoreRegistry stores;
  int64_t local_source = 0;
  int64_t webdav_direct = 0;
  int64_t s3_direct = 0;
  int64_t rclone_direct = 0;
  int64_t webdav = 0;
  int64_t rclone = 0;
  int64_t s3 = 0;
  std::string onedrive_in;
  std::optional<testing::FaultProxy> webdav_proxy;
  std::optional<testing::FaultProxy> rclone_proxy;
  std::optional<testing::FaultProxy> s3_proxy;

 private:
  // A source of the kind at the same root, reached through a proxy in front of `server`.
  int64_t proxied(const std::string& kind, const std::string& server, const std::string& root,
                  std::optional<testing::FaultProxy>& proxy) {
    const size_t path_at = server.find('/', server.find("//") + 2);
    const std::string path = path_at == std::string::npos ? "" : server.substr(path_at);
    proxy.emplace(server.substr(0, path_at));
    std::string address = proxy->url(path.empty() ? "/" : path);
    if (path.empty()) address.pop_back();
    return arrival_peers->add_source(catalogue_.db(), kind, root, kind + " via proxy", address);
  }

  const testing::TestCatalogue& catalogue_;
  fs::path scratch_;
};

class ArrivalChecks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static testing::NetworkPeers started({.rclone = true, .s3 = true});
    arrival_peers = &started;
  }

  static std::string test_root() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    return name;
  }

  Json run(bool move, std::vector<int64_t> ids, Destination destination) {
    FileTransfer transfer{std::move(ids), std::move(destination), std::nullopt, true};
    auto reply = move ? move_files(transfer, events_, catalogue_.db(), stores_.stores, lock_)
                      : copy_files(transfer, events_, catalogue_.db(), stores_.stores, lock_);
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? Json(*reply) : Json();
  }

  std::vector<persistence::PendingUpload> pending() const {
    auto read = persistence::read_pending_uploads(catalogue_.db());
    EXPECT_TRUE(read) << read.error().message();
    return read.value_or(std::vector<persistence::PendingUpload>{});
  }

  testing::TempDir scratch_;
  testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", scratch_.path().string()};
  testing::TestCatalogue catalogue_;
  ArrivalStores stores_{catalogue_, fs::canonical(scratch_.path()), test_root()};
  RecordingEventSink events_;
  LockManager lock_;
};

// Which way the file goes: out of the remote store into a local folder, into it from a local
// folder, or from one folder of it to another (where the service copies and moves by itself).
enum class Way { kOut, kIn, kWithin };

struct FaultCase {
  std::string name;
  Remote remote;
  Way way;
  // The faults the remote's requests of `method` whose target holds `target` meet.
  std::vector<Fault> faults;
  std::string method;
  std::string target;
  // The start of the item's failure in the reply.
  std::string failure;
  // Whether the file is renamed on the service after it was catalogued (OneDrive: the lookup by
  // path fails, and the file is found and fetched by its id).
  bool renamed_since_listing = false;
  // Whether the check is part of an attempt that is tried again (after which the file arrives
  // whole) rather than the item's failure.
  bool tried_again = false;
};

std::string fault_case_name(const ::testing::TestParamInfo<std::tuple<FaultCase, bool>>& info) {
  const auto& [c, move] = info.param;
  return fmt::format("{}_{}_{}", remote_name(c.remote), c.name, move ? "Move" : "Copy");
}

class ArrivalFaults : public ArrivalChecks,
                      public ::testing::WithParamInterface<std::tuple<FaultCase, bool>> {};

TEST_P(ArrivalFaults, TheItemFailsAloneAndNothingIsLostOrLeftShort) {
  const auto& [c, move] = GetParam();
  const std::string name = "file.bin";
  const std::string payload = payload_of(name);
  const bool from_remote = c.way != Way::kIn;
  auto add = [&](const std::string& file, const std::string& content) {
    return from_remote ? stores_.add(c.remote, file, content) : stores_.add_local(file, content);
  };
  // The file that meets the fault goes first; the one behind it arrives.
  const int64_t id = add(name, payload);
  const int64_t other = add("other.txt", "the other file");
  const auto row = persistence::get_file_by_id(catalogue_.db(), id);
  ASSERT_TRUE(row) << row.error().message();
  const std::string row_path = row->path;
  std::string source_name = name;
  if (c.renamed_since_listing) {
    source_name = "renamed.bin";
    stores_.cloud.graph.rename(stores_.cloud.graph.item_at("/Src/" + name)->id, source_name);
  }
  const Destination to = c.way == Way::kOut
                             ? Destination{Destination::Local{stores_.local_folder("in").string()}}
                             : stores_.destination(c.remote);
  stores_.faults(c.remote).fail_next(c.faults, c.method, c.target);

  const Json reply = run(move, {id, other}, to);
  EXPECT_EQ(stores_.faults(c.remote).faults_left(), 0u) << "the fault was not met";
  if (c.tried_again) {
    EXPECT_EQ(reply["type"], "success") << reply.dump();
    EXPECT_TRUE(stores_.content(c.remote, "in", name) == payload) << "not arrived whole";
    EXPECT_EQ(stores_.content(c.remote, "src", name), std::nullopt);
    return;
  }
  EXPECT_EQ(reply["type"], "partial_success") << reply.dump();
  EXPECT_EQ(reply["filesProcessed"], 1) << reply.dump();
  ASSERT_EQ(reply["failed"].size(), 1u) << reply.dump();
  EXPECT_EQ(reply["failed"][0]["path"], row_path);
  EXPECT_TRUE(reply["failed"][0]["error"].get<std::string>().starts_with(c.failure))
      << reply.dump();

  // The source stays whole.
  if (from_remote) {
    EXPECT_TRUE(stores_.content(c.remote, "src", source_name) == payload) << "source lost";
  } else {
    EXPECT_TRUE(testing::read_file(stores_.local_folder("src") / name) == payload);
  }
  // Nothing stands under the name, nor under a temporary one; the other file arrived.
  if (c.way == Way::kOut) {
    EXPECT_FALSE(fs::exists(stores_.local_folder("in") / name));
    EXPECT_EQ(testing::read_file(stores_.local_folder("in") / "other.txt"), "the other file");
  } else {
    EXPECT_EQ(stores_.content(c.remote, "in", name), std::nullopt) << "a copy stands";
    EXPECT_EQ(stores_.content(c.remote, "in", "other.txt"), "the other file");
    if (c.remote == Remote::kWebDav || c.remote == Remote::kRclone) {
      EXPECT_FALSE(stores_.present(c.remote, "/in/" + name + ".kendrivel-tmp"));
    }
  }
  EXPECT_TRUE(pending().empty()) << "a temporary name is recorded as still there";
}

// The payload's half, announced as the whole.
const Fault kShortBody{.short_answer_body = true};
// The payload's length, one byte changed.
const Fault kOtherBytes{.corrupt_answer_body = true};
const Fault kStoredShort{.short_request_body = true};
// An acknowledgement the server sends without doing anything.
const Fault kAcknowledged{.status = 201};
const Fault kS3CopyAcknowledged{
    .status = 200,
    .headers = {{"Content-Type", "application/xml"}},
    .body = R"(<?xml version="1.0" encoding="UTF-8"?>)"
            R"(<CopyObjectResult><LastModified>2024-01-02T03:04:05.000Z</LastModified>)"
            R"(<ETag>"00000000000000000000000000000000"</ETag></CopyObjectResult>)"};

const std::string kDownloadSize = "Download verification failed: size mismatch (";
const std::string kUploadSize = "Upload verification failed: size mismatch (";

const FaultCase kFaultCases[] = {
    {"ShortBody", Remote::kOneDrive, Way::kOut, {kShortBody}, "GET", "/download/", kDownloadSize},
    {"ShortBody",
     Remote::kDropbox,
     Way::kOut,
     {kShortBody},
     "POST",
     "files/download",
     kDownloadSize},
    {"ShortBody", Remote::kWebDav, Way::kOut, {kShortBody}, "GET", "src/file.bin", kDownloadSize},
    {"ShortBody", Remote::kRclone, Way::kOut, {kShortBody}, "GET", "src/file.bin", kDownloadSize},
    {"ShortBody", Remote::kS3, Way::kOut, {kShortBody}, "GET", "src/file.bin", kDownloadSize},
    {"OtherBytes",
     Remote::kOneDrive,
     Way::kOut,
     {kOtherBytes},
     "GET",
     "/download/",
     "Download verification failed: QuickXorHash mismatch ("},
    {"OtherBytes",
     Remote::kDropbox,
     Way::kOut,
     {kOtherBytes},
     "POST",
     "files/download",
     "Download verification failed: content hash mismatch ("},
    {"OtherBytes",
     Remote::kS3,
     Way::kOut,
     {kOtherBytes},
     "GET",
     "src/file.bin",
     "Download verification failed: MD5 mismatch ("},
    {"ShortBodyById",
     Remote::kOneDrive,
     Way::kOut,
     {kShortBody},
     "GET",
     "/download/",
     kDownloadSize,
     true},
    {"StoredShort", Remote::kOneDrive, Way::kIn, {kStoredShort}, "PUT", "/content", kUploadSize},
    {"StoredShort",
     Remote::kDropbox,
     Way::kIn,
     {kStoredShort},
     "POST",
     "files/upload",
     kUploadSize},
    {"StoredShort", Remote::kWebDav, Way::kIn, {kStoredShort}, "PUT", "in/file.bin", kUploadSize},
    {"StoredShort", Remote::kRclone, Way::kIn, {kStoredShort}, "PUT", "in/file.bin", kUploadSize},
    // S3 checks the signed hash of the body it receives, and refuses.
    {"StoredShort", Remote::kS3, Way::kIn, {kStoredShort}, "PUT", "in/file.bin", ""},
    {"MoveIntoPlaceAcknowledged",
     Remote::kWebDav,
     Way::kIn,
     {kAcknowledged},
     "MOVE",
     "in/file.bin",
     "Upload verification failed: entry missing after rename"},
    {"MoveIntoPlaceAcknowledged",
     Remote::kRclone,
     Way::kIn,
     {kAcknowledged},
     "MOVE",
     "in/file.bin",
     "Upload verification failed: entry missing after rename"},
};

// Inside one store a copy is the service's own: one it acknowledged and did not make is found
// missing.
const FaultCase kServerCopyCases[] = {
    {"ServerCopyAcknowledged",
     Remote::kWebDav,
     Way::kWithin,
     {kAcknowledged},
     "COPY",
     "src/file.bin",
     "Server-side copy verification failed"},
    {"ServerCopyAcknowledged",
     Remote::kRclone,
     Way::kWithin,
     {kAcknowledged},
     "COPY",
     "src/file.bin",
     "Server-side copy verification failed"},
    {"ServerCopyAcknowledged",
     Remote::kS3,
     Way::kWithin,
     {kS3CopyAcknowledged},
     "PUT",
     "in/file.bin",
     "Server-side copy verification failed"},
};

// Inside one store a move is the service's own: an acknowledged MOVE (WebDAV) is found not done
// and the source stays; the copy under an S3 move is found missing before its source goes.
const FaultCase kServerMoveCases[] = {
    {"ServerMoveAcknowledged",
     Remote::kWebDav,
     Way::kWithin,
     {kAcknowledged},
     "MOVE",
     "src/file.bin",
     "Move verification failed"},
    {"ServerMoveAcknowledged",
     Remote::kRclone,
     Way::kWithin,
     {kAcknowledged},
     "MOVE",
     "src/file.bin",
     "Move verification failed"},
    // The copy under an S3 move is checked before the source goes, and the move is tried again.
    {"ServerMoveAcknowledged",
     Remote::kS3,
     Way::kWithin,
     {kS3CopyAcknowledged},
     "PUT",
     "in/file.bin",
     "",
     false,
     true},
};

INSTANTIATE_TEST_SUITE_P(EveryFault, ArrivalFaults,
                         ::testing::Combine(::testing::ValuesIn(kFaultCases), ::testing::Bool()),
                         fault_case_name);
INSTANTIATE_TEST_SUITE_P(ServerCopies, ArrivalFaults,
                         ::testing::Combine(::testing::ValuesIn(kServerCopyCases),
                                            ::testing::Values(false)),
                         fault_case_name);
INSTANTIATE_TEST_SUITE_P(ServerMoves, ArrivalFaults,
                         ::testing::Combine(::testing::ValuesIn(kServerMoveCases),
                                            ::testing::Values(true)),
                         fault_case_name);

// A file copied from a remote store into a local folder has the mode the user's new files get and
// the time its store gave, not the download's.
class RemoteArrivals : public ArrivalChecks, public ::testing::WithParamInterface<Remote> {};

TEST_P(RemoteArrivals, ACopyIntoALocalFolderHasTheUsersModeAndTheStoresTime) {
  const Remote remote = GetParam();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const Destination local{Destination::Local{stores_.local_folder("in").string()}};
  const int64_t id = stores_.add(remote, "single.txt", "single");
  const FolderTransfer folder = stores_.add_folder(remote, "dir", "inner.txt", "inner", local);
  struct Case {
    std::string route;
    std::string below_src;  // the file's path below "src" (and below the local "in")
  };
  const Case cases[] = {{"a file", "single.txt"}, {"a file of a folder", "dir/inner.txt"}};
  for (const Case& c : cases) {
    // A WebDAV server gives the time of the file on its disk: one far from now tells it from
    // the download's.
    if (remote == Remote::kWebDav) {
      fs::last_write_time(arrival_peers->apache.data() / test_root() / "src" / c.below_src,
                          fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    }
  }
  const Json copied = run(false, {id}, local);
  ASSERT_EQ(copied["type"], "success") << copied.dump();
  auto folder_copied = copy_folder_to(folder, events_, catalogue_.db(), stores_.stores, lock_);
  ASSERT_TRUE(folder_copied) << folder_copied.error().message();
  ASSERT_EQ(Json(*folder_copied)["type"], "success") << Json(*folder_copied).dump();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const auto listed =
        stores_.direct(remote)->stat({stores_.folder_path(remote, "src") + "/" + c.below_src});
    ASSERT_TRUE(listed && *listed && (*listed)->modified);
    const fs::path landed = stores_.local_folder("in") / c.below_src;
    struct stat info {};
    ASSERT_EQ(::stat(landed.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(info.st_mtime, *(*listed)->modified);
    if (remote != Remote::kS3) {
      EXPECT_LT(info.st_mtime, ::time(nullptr) - 3600) << "the download's time, not the store's";
    }
  }
}

// However many files a batch sends into a folder, the server is asked for that folder once: by
// the first file of a batch of files, and not at all for a folder the copy made itself.
class FolderProbes : public ArrivalChecks, public ::testing::WithParamInterface<Remote> {};

TEST_P(FolderProbes, AFolderIsAskedForOnceWhateverTheFilesSentIntoIt) {
  const Remote remote = GetParam();
  auto requests_for = [&](const std::string& folder) {
    size_t count = 0;
    for (const auto& request : stores_.requests(remote)) {
      std::string_view path = request.target;
      path = path.substr(0, path.find('?'));
      while (path.ends_with('/')) path.remove_suffix(1);
      if (path.ends_with("/" + folder)) ++count;
    }
    return count;
  };
  std::vector<int64_t> files;
  for (int i = 0; i < 5; ++i) files.push_back(stores_.add_local(fmt::format("f{}.txt", i), "x"));
  const Json copied = run(false, files, stores_.destination(remote));
  ASSERT_EQ(copied["type"], "success") << copied.dump();
  // An object store has no folders to ask for.
  EXPECT_EQ(requests_for("in"), remote == Remote::kS3 ? 0u : 1u);

  for (const auto& [folder, count] : {std::pair{"one", 1}, std::pair{"four", 4}}) {
    for (int i = 0; i < count; ++i) {
      testing::write_file(stores_.local_folder("src") / folder / fmt::format("f{}.txt", i), "x");
    }
    const FolderTransfer tree{(stores_.local_folder("src") / folder).string(),
                              stores_.local_source, stores_.destination(remote)};
    auto reply = copy_folder_to(tree, events_, catalogue_.db(), stores_.stores, lock_);
    ASSERT_TRUE(reply) << reply.error().message();
    ASSERT_EQ(Json(*reply)["type"], "success") << Json(*reply).dump();
  }
  EXPECT_EQ(requests_for("four"), requests_for("one"));
}

// A rename the server acknowledged and did not make is found out: the file keeps its name on the
// server and in the catalogue.
class WebDavStepChecks : public ArrivalChecks, public ::testing::WithParamInterface<Remote> {};

TEST_P(WebDavStepChecks, AnAcknowledgedRenameIsFoundNotDoneAndTheRowKeepsItsName) {
  const Remote remote = GetParam();
  const int64_t id = stores_.add(remote, "file.bin", "payload");
  const auto before = persistence::get_file_by_id(catalogue_.db(), id);
  ASSERT_TRUE(before) << before.error().message();
  stores_.faults(remote).fail_next({kAcknowledged}, "MOVE", "src/file.bin");
  auto renamed = rename_file(id, "renamed.bin", catalogue_.db(), stores_.stores, lock_);
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(stores_.faults(remote).faults_left(), 0u) << "the fault was not met";
  EXPECT_EQ(Json(*renamed), (Json{{"type", "error"}, {"message", "Rename verification failed"}}));
  EXPECT_EQ(stores_.content(remote, "src", "file.bin"), "payload");
  const auto after = persistence::get_file_by_id(catalogue_.db(), id);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->path, before->path);
}

// A destination whose entry of the file's name cannot be read fails the file in the words of
// that step, and nothing is sent.
TEST_P(WebDavStepChecks, ADestinationThatCannotBeReadFailsTheFileInTheStepsWords) {
  const Remote remote = GetParam();
  const int64_t id = stores_.add_local("file.bin", "payload");
  // The planner's look and the transfer's own both meet the refusal (a 403 would only hide it).
  stores_.faults(remote).fail_next({Fault{.status = 423}, Fault{.status = 423}}, "PROPFIND",
                                   "in/file.bin");
  const Json reply = run(false, {id}, stores_.destination(remote));
  EXPECT_EQ(reply["type"], "error") << reply.dump();
  EXPECT_TRUE(
      reply["message"].get<std::string>().starts_with("Failed to read destination metadata: "))
      << reply.dump();
  EXPECT_EQ(stores_.content(remote, "in", "file.bin"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(WebDavServers, WebDavStepChecks,
                         ::testing::Values(Remote::kWebDav, Remote::kRclone),
                         [](const auto& info) { return remote_name(info.param); });

INSTANTIATE_TEST_SUITE_P(NetworkStores, FolderProbes,
                         ::testing::Values(Remote::kWebDav, Remote::kRclone, Remote::kS3),
                         [](const auto& info) { return remote_name(info.param); });

INSTANTIATE_TEST_SUITE_P(EveryRemote, RemoteArrivals,
                         ::testing::Values(Remote::kOneDrive, Remote::kDropbox, Remote::kWebDav,
                                           Remote::kS3),
                         [](const auto& info) { return remote_name(info.param); });

}  // namespace
}  // namespace kendrivel::operations
