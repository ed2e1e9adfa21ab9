// Every kind of store answers the same calls the same way: a local folder, OneDrive and Dropbox
// (the fake Graph and Dropbox services), WebDAV (Apache mod_dav and rclone) and S3 (s3rver).
// Each case runs in a folder or account of its own and checks what the store reports against
// what it holds: names with awkward characters, an empty file, a file larger than one upload
// piece, a folder of several listing pages, clashes and missing parents. The remote stores also
// meet, through a proxy in front of the real server, what servers answer under strain: a refused
// sign-in, throttling with Retry-After, a passing 503, a connection cut mid-body, a download
// damaged on its way, a write acknowledged and stored short, a move into place acknowledged and
// not made, and S3 listings of many pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "operations/store_transfer.h"
#include "persistence/pending_uploads.h"
#include "store/registry.h"
#include "support/catalogue.h"
#include "support/fake_dropbox.h"
#include "support/fake_graph.h"
#include "support/fault_proxy.h"
#include "support/network_peers.h"
#include "support/temp_dir.h"
#include "util/content_hash.h"

namespace kendrivel::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Kind { kLocal, kOneDrive, kDropbox, kApache, kRclone, kS3 };

std::string kind_name(Kind kind) {
  switch (kind) {
    case Kind::kLocal:
      return "Local";
    case Kind::kOneDrive:
      return "OneDrive";
    case Kind::kDropbox:
      return "Dropbox";
    case Kind::kApache:
      return "Apache";
    case Kind::kRclone:
      return "Rclone";
    case Kind::kS3:
      return "S3";
  }
  return "";
}

testing::NetworkPeers* peers = nullptr;

constexpr HashKind kAllHashes[] = {HashKind::kMd5, HashKind::kSha1, HashKind::kQuickXor,
                                   HashKind::kDropboxContent};

// The services list a folder two entries at a time where they let a client see pages at all.
constexpr size_t kSmallPage = 2;

class StoreConformance : public ::testing::TestWithParam<Kind> {
 protected:
  static void SetUpTestSuite() {
    // S3 pages its listings of this small bucket two keys at a time.
    static testing::NetworkPeers started(
        {.rclone = true, .s3 = true, .s3_list_page = kSmallPage});
    peers = &started;
  }

  void SetUp() override {
    testing::register_network_connectors(connectors_, catalogue_.db());
    cloud_.graph.set_page_size(kSmallPage);
    cloud_.dropbox.set_page_size(kSmallPage);
    auto found = registry_.for_source(source_id());
    ASSERT_TRUE(found) << found.error().message();
    store_ = *found;
    // The account comes with a folder of its own; each case starts from an empty store.
    if (GetParam() == Kind::kOneDrive) {
      ASSERT_TRUE(store().remove({"/Docs"}));
    }
  }

  void TearDown() override {
    // Downloads are the caller's to remove.
    for (const fs::path& path : downloads_) fs::remove(path);
  }

  int64_t source_id() {
    std::string root = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : root) {
      if (c == '/') c = '_';
    }
    switch (GetParam()) {
      case Kind::kLocal:
        fs::create_directories(scratch_ / "local");
        return catalogue_.add_local_source("Local", (scratch_ / "local").string());
      case Kind::kOneDrive:
        return cloud_.onedrive_source;
      case Kind::kDropbox:
        return cloud_.dropbox_source;
      case Kind::kApache:
        return peers->add_source(catalogue_.db(), "apache", root, "Apache");
      case Kind::kRclone:
        return peers->add_source(catalogue_.db(), "rclone", root, "Rclone");
      case Kind::kS3:
        return peers->add_source(catalogue_.db(), "s3", root, "S3");
    }
    return 0;
  }

  const Store& store() const { return *store_; }

  // Whether the store answers that nothing is at the reference (a failed call is no answer).
  bool absent(const ItemRef& item) const {
    auto found = store().stat(item);
    if (!found) {
      ADD_FAILURE() << item.path << ": " << found.error().message();
      return false;
    }
    return !found->has_value();
  }

  fs::path local_file(const std::string& name, const std::string& content) {
    const fs::path path = scratch_ / "outgoing" / name;
    fs::create_directories(path.parent_path());
    testing::write_file(path, content);
    return path;
  }

  Entry upload(const std::string& folder, const std::string& name, const std::string& content,
               Replace replace = Replace::kNo) {
    auto sent = store().upload(local_file("f", content), {folder}, name, replace);
    EXPECT_TRUE(sent) << name << ": " << (sent ? "" : sent.error().message());
    return sent ? *sent : Entry{};
  }

  // The file's content, downloaded with every kind of content hash computed on the way, which
  // must be the hashes of what the copy holds.
  std::optional<std::string> content(const ItemRef& file) { return content_of(store(), file); }
  std::optional<std::string> content_of(const Store& from, const ItemRef& file) {
    auto downloaded = from.download(file, kAllHashes);
    if (!downloaded) {
      ADD_FAILURE() << file.path << ": " << downloaded.error().message();
      return std::nullopt;
    }
    downloads_.push_back(downloaded->path);
    std::string copy = testing::read_file(downloaded->path);
    ContentHasher hasher(kAllHashes);
    hasher.update(copy);
    EXPECT_EQ(downloaded->hashes, hasher.finish()) << file.path;
    return copy;
  }

  std::vector<std::string> names_in(const std::string& folder) {
    auto listed = store().list({folder});
    EXPECT_TRUE(listed) << folder << ": " << (listed ? "" : listed.error().message());
    std::vector<std::string> names;
    if (listed) {
      for (const Entry& entry : *listed) names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A store that declares content hashes gives them for a file it holds (after a put, and by
  // stat), and they are the hashes of what was sent; one that declares none gives none.
  void expect_hash_of_sent(const Entry& put, const std::string& sent) {
    const auto declared = store().capabilities().content_hashes;
    if (declared.empty()) {
      EXPECT_TRUE(put.hashes.empty());
      return;
    }
    ASSERT_FALSE(put.hashes.empty()) << "no content hash for " << put.path;
    for (const ContentHash& given : put.hashes) {
      SCOPED_TRACE(hash_name(given.kind));
      EXPECT_NE(std::ranges::find(declared, given.kind), declared.end());
      const HashKind kinds[] = {given.kind};
      ContentHasher hasher(kinds);
      hasher.update(sent);
      EXPECT_EQ(given.value, hasher.finish().front().value);
    }
  }

  testing::TestCatalogue catalogue_;
  testing::TempDir scratch_;
  testing::CloudAccounts cloud_{catalogue_};
  network::ConnectorRegistry connectors_;
  StoreRegistry registry_{catalogue_.db(), &connectors_};
  std::shared_ptr<const Store> store_;
  std::vector<fs::path> downloads_;
};

// s3rver reads the copy source of CopyObject with JavaScript's decodeURI, which leaves "%23",
// "%2B" and "%3F" encoded, so it cannot find a key holding "#", "+" or "?" to copy; S3 itself
// takes the URL-encoded source its reference asks for ("The value must be URL-encoded"). A
// rename on S3 is such a copy.
bool peer_renames(Kind kind, std::string_view name) {
  return kind != Kind::kS3 || name.find_first_of("#+?") == std::string_view::npos;
}

template <typename T>
ErrorCode code_of(const Result<T>& result) {
  return result ? ErrorCode::kInternal : result.error().code();
}

// Each name goes up, is found by stat and listing, comes down whole, takes a new name and goes
// away; a folder of the name holds a file. A store that refuses a character refuses the name
// before anything reaches the service.
TEST_P(StoreConformance, NamesWithAwkwardCharactersMakeTheWholeRoundTrip) {
  const std::vector<std::string> names = {"with space.txt", "ünïcødé ✓.txt", "hash#1.txt",
                                          "per%20cent.txt", "what?.txt",     "plus+sign.txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    if (!check_name(store().capabilities(), name)) {
      EXPECT_EQ(code_of(store().upload(local_file("f", "x"), {""}, name, Replace::kNo)),
                ErrorCode::kInvalidArgument);
      EXPECT_EQ(code_of(store().create_folder({""}, name)), ErrorCode::kInvalidArgument);
      continue;
    }
    const Entry sent = upload("", name, "content of " + name);
    EXPECT_EQ(sent.path, "/" + name);
    EXPECT_EQ(sent.size, ("content of " + name).size());
    expect_hash_of_sent(sent, "content of " + name);

    auto found = store().stat({"/" + name});
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_TRUE(*found);
    EXPECT_FALSE((*found)->is_folder);
    EXPECT_EQ((*found)->size, ("content of " + name).size());
    expect_hash_of_sent(**found, "content of " + name);
    EXPECT_EQ(content(sent.ref()), "content of " + name);
    EXPECT_EQ(content({"/" + name}), "content of " + name);

    auto renamed = store().rename(sent.ref(), "renamed " + name);
    if (!peer_renames(GetParam(), name)) {
      // Refused, and nothing lost.
      ASSERT_FALSE(renamed);
      EXPECT_EQ(content(sent.ref()), "content of " + name);
      renamed = sent;
    }
    ASSERT_TRUE(renamed) << renamed.error().message();
    EXPECT_EQ(content(renamed->ref()), "content of " + name);
    if (renamed->path != sent.path) {
      EXPECT_EQ(renamed->path, "/renamed " + name);
      EXPECT_TRUE(absent({"/" + name}));
    }

    auto folder = store().create_folder({""}, "dir " + name);
    ASSERT_TRUE(folder) << folder.error().message();
    upload(folder->path, name, "inner");
    EXPECT_EQ(names_in(folder->path), std::vector<std::string>{name});
    EXPECT_EQ(content({folder->path + "/" + name}), "inner");

    ASSERT_TRUE(store().remove(renamed->ref()));
    ASSERT_TRUE(store().remove(folder->ref()));
    EXPECT_TRUE(absent(renamed->ref()));
    EXPECT_TRUE(absent({folder->path}));
  }
}

TEST_P(StoreConformance, AnEmptyFileIsAFileOfNoBytes) {
  const Entry sent = upload("", "empty.txt", "");
  EXPECT_EQ(sent.size, 0u);
  expect_hash_of_sent(sent, "");
  auto found = store().stat({"/empty.txt"});
  ASSERT_TRUE(found && *found);
  EXPECT_FALSE((*found)->is_folder);
  EXPECT_EQ(content({"/empty.txt"}), "");
}

// Larger than OneDrive's one-request limit (4 MiB) and than one piece of its upload sessions
// (10 MiB), and than Dropbox's hash blocks (4 MiB): the content arrives in several requests,
// the service's hash is of the whole, and it comes back byte for byte.
TEST_P(StoreConformance, AFileLargerThanOneUploadPieceArrivesWhole) {
  std::string large(11 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  const Entry sent = upload("", "large.bin", large);
  EXPECT_EQ(sent.size, large.size());
  expect_hash_of_sent(sent, large);
  const auto back = content({"/large.bin"});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), large.size());
  EXPECT_TRUE(*back == large);
}

TEST_P(StoreConformance, AListingGathersEveryPage) {
  auto folder = store().create_folder({""}, "many");
  ASSERT_TRUE(folder) << folder.error().message();
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "file " + std::to_string(i) + ".txt";
    upload("/many", name, std::to_string(i));
    expected.push_back(name);
  }
  ASSERT_TRUE(store().create_folder({"/many"}, "sub"));
  expected.push_back("sub");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in("/many"), expected);
  auto listed = store().list({"/many"});
  ASSERT_TRUE(listed);
  for (const Entry& entry : *listed) {
    EXPECT_EQ(entry.path, "/many/" + entry.name);
    EXPECT_EQ(entry.is_folder, entry.name == "sub");
    if (!entry.is_folder) {
      EXPECT_EQ(entry.size, 1u);
    }
  }
}

// A name that is taken is never replaced unless the caller says so, and the answer says why.
TEST_P(StoreConformance, AClashIsRefusedAndNothingIsLost) {
  upload("", "a.txt", "first");
  upload("", "b.txt", "second");
  EXPECT_EQ(code_of(store().upload(local_file("f", "other"), {""}, "a.txt", Replace::kNo)),
            ErrorCode::kAlreadyExists);
  EXPECT_EQ(content({"/a.txt"}), "first");

  EXPECT_EQ(code_of(store().rename({"/a.txt"}, "b.txt")), ErrorCode::kAlreadyExists);
  EXPECT_EQ(content({"/a.txt"}), "first");
  EXPECT_EQ(content({"/b.txt"}), "second");

  ASSERT_TRUE(store().create_folder({""}, "dir"));
  EXPECT_EQ(code_of(store().create_folder({""}, "dir")), ErrorCode::kAlreadyExists);

  const Entry replaced = upload("", "a.txt", "replaced", Replace::kYes);
  EXPECT_EQ(replaced.size, 8u);
  expect_hash_of_sent(replaced, "replaced");
  EXPECT_EQ(content({"/a.txt"}), "replaced");
  EXPECT_EQ(names_in(""), (std::vector<std::string>{"a.txt", "b.txt", "dir"}));
}

// Where folders are real, a missing parent fails the call and nothing is made on the way; where
// they are implicit (S3), the upload makes its path, as the service does.
TEST_P(StoreConformance, AMissingEntryOrParentIsNotFound) {
  EXPECT_TRUE(absent({"/nothing.txt"}));
  EXPECT_EQ(code_of(store().remove({"/nothing.txt"})), ErrorCode::kNotFound);
  EXPECT_EQ(code_of(store().rename({"/nothing.txt"}, "other.txt")), ErrorCode::kNotFound);
  auto into_missing = store().upload(local_file("f", "x"), {"/missing"}, "a.txt", Replace::kNo);
  if (store().capabilities().implicit_folders) {
    ASSERT_TRUE(into_missing) << into_missing.error().message();
    EXPECT_EQ(into_missing->path, "/missing/a.txt");
    EXPECT_EQ(names_in("/missing"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(names_in("/nothing here"), std::vector<std::string>{});
    return;
  }
  EXPECT_EQ(code_of(into_missing), ErrorCode::kNotFound);
  EXPECT_EQ(code_of(store().create_folder({"/missing"}, "sub")), ErrorCode::kNotFound);
  EXPECT_EQ(code_of(store().list({"/missing"})), ErrorCode::kNotFound);
  EXPECT_TRUE(absent({"/missing"}));
  EXPECT_EQ(names_in(""), std::vector<std::string>{});
}

// Inside one store a capable service copies and moves by itself; the others say they cannot.
TEST_P(StoreConformance, ServerSideCopyAndMoveWhereDeclared) {
  upload("", "a.txt", "payload");
  ASSERT_TRUE(store().create_folder({""}, "into"));
  const Capabilities can = store().capabilities();

  auto copied = store().copy({"/a.txt"}, {"/into"}, "copy.txt");
  if (can.server_side_copy) {
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(copied->path, "/into/copy.txt");
    EXPECT_EQ(content({"/into/copy.txt"}), "payload");
    EXPECT_EQ(code_of(store().copy({"/a.txt"}, {"/into"}, "copy.txt")),
              ErrorCode::kAlreadyExists);
  } else {
    EXPECT_EQ(code_of(copied), ErrorCode::kUnsupported);
  }

  auto moved = store().move({"/a.txt"}, {"/into"}, "moved.txt");
  if (can.server_side_move) {
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(content({"/into/moved.txt"}), "payload");
    EXPECT_TRUE(absent({"/a.txt"}));
  } else {
    EXPECT_EQ(code_of(moved), ErrorCode::kUnsupported);
  }
}

// Faults between the client and the service: a WebDAV or S3 server is reached through a proxy
// at the same source's root, the fake cloud services meet the same faults themselves (their
// next links and download addresses name their own origins, which no proxy can stand in for).
class StoreFaults : public StoreConformance {
 protected:
  void SetUp() override {
    StoreConformance::SetUp();
    if (HasFatalFailure()) return;
    if (cloud()) {
      faulted_ = store_;
      return;
    }
    const std::string kind = GetParam() == Kind::kS3 ? "s3" : kind_name(GetParam());
    std::string server = GetParam() == Kind::kS3 ? peers->s3->endpoint_url()
                                                 : peers->webdav(lower(kind)).url();
    const size_t path_at = server.find('/', server.find("//") + 2);
    const std::string path = path_at == std::string::npos ? "" : server.substr(path_at);
    proxy_.emplace(server.substr(0, path_at));
    std::string address = proxy_->url(path.empty() ? "/" : path);
    if (path.empty()) address.pop_back();
    const int64_t id = peers->add_source(catalogue_.db(), lower(kind), root_name(),
                                         kind + " via proxy", address);
    auto found = registry_.for_source(id);
    ASSERT_TRUE(found) << found.error().message();
    faulted_ = *found;
  }

  bool cloud() const { return GetParam() == Kind::kOneDrive || GetParam() == Kind::kDropbox; }

  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  static std::string root_name() {
    std::string root = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : root) {
      if (c == '/') c = '_';
    }
    return root;
  }

  // The store whose requests meet the faults.
  const Store& faulted() const { return *faulted_; }
  testing::FaultPlan& faults() {
    if (GetParam() == Kind::kOneDrive) return cloud_.graph.faults();
    if (GetParam() == Kind::kDropbox) return cloud_.dropbox.faults();
    return proxy_->faults();
  }

  // Every request the faulted store's calls sent, faults included.
  std::vector<testing::ServedRequest> served() const {
    if (GetParam() == Kind::kDropbox) return cloud_.dropbox.requests();
    if (GetParam() != Kind::kOneDrive) return proxy_->requests();
    auto all = cloud_.graph.requests();
    for (auto& request : cloud_.graph.content_requests()) all.push_back(std::move(request));
    return all;
  }

  size_t requests_of(std::string_view method, std::string_view target_part) const {
    size_t count = 0;
    for (const auto& request : served()) {
      if (request.method == method && request.target.find(target_part) != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

  // How each service refuses a sign-in, answers when it is throttling and when it is down, and
  // where a file's content comes from (Graph's download address on its second origin, Dropbox's
  // content call), each as its reference shows.
  testing::Fault refused_sign_in() const {
    switch (GetParam()) {
      case Kind::kOneDrive:
        return {.status = 401,
                .headers = {{"WWW-Authenticate", "Bearer realm=\"\", error=\"invalid_token\""},
                            {"Content-Type", "application/json"}},
                .body = R"({"error":{"code":"InvalidAuthenticationToken",)"
                        R"("message":"Access token has expired or is not yet valid."}})"};
      case Kind::kDropbox:
        return {.status = 401,
                .headers = {{"WWW-Authenticate", "Bearer realm=\"Dropbox-API\""},
                            {"Content-Type", "application/json"}},
                .body = R"({"error_summary":"invalid_access_token/...",)"
                        R"("error":{".tag":"invalid_access_token"}})"};
      default:
        return {.status = 401,
                .headers = {{"WWW-Authenticate", "Basic realm=\"files\""},
                            {"Content-Type", "text/plain"}},
                .body = "Unauthorized"};
    }
  }
  testing::Fault throttled() const {
    switch (GetParam()) {
      case Kind::kOneDrive:
        return testing::FakeGraph::throttling("1");
      case Kind::kDropbox:
        return testing::FakeDropbox::throttling(1);
      default:
        return {.status = 429, .headers = {{"Retry-After", "1"}}, .body = "slow down"};
    }
  }
  testing::Fault unavailable() const {
    if (GetParam() == Kind::kOneDrive) {
      return {.status = 503,
              .headers = {{"Content-Type", "application/json"}},
              .body = R"({"error":{"code":"serviceNotAvailable","message":"Service unavailable"}})"};
    }
    return {.status = 503, .headers = {{"Content-Type", "text/plain"}}, .body = "busy"};
  }
  std::pair<std::string, std::string> content_request(const std::string& name) const {
    switch (GetParam()) {
      case Kind::kOneDrive:
        return {"GET", "/download/"};
      case Kind::kDropbox:
        return {"POST", "files/download"};
      default:
        // The object's own path: a listing names it only encoded, in its query.
        return {"GET", "/" + name};
    }
  }

  std::optional<testing::FaultProxy> proxy_;
  std::shared_ptr<const Store> faulted_;
};

// A refused sign-in is final: the code says why and nothing is made. A cloud client may renew
// its token once and ask again; a server that still refuses is not asked a third time.
TEST_P(StoreFaults, ARefusedSignInIsPermissionDeniedAndChangesNothing) {
  faults().fail_next({refused_sign_in(), refused_sign_in(), refused_sign_in()});
  const size_t before = served().size();
  auto sent = faulted().upload(local_file("f", "x"), {""}, "a.txt", Replace::kNo);
  EXPECT_EQ(code_of(sent), ErrorCode::kPermissionDenied)
      << (sent ? "uploaded" : sent.error().message());
  EXPECT_LE(served().size() - before, cloud() ? 2u : 1u) << "a refused sign-in is not asked again";
  faults().fail_next({});
  EXPECT_TRUE(absent({"/a.txt"}));
}

// A busy server is waited out: as long as its Retry-After asks, or the policy's own pause.
TEST_P(StoreFaults, ABusyServerIsWaitedOutAndTheCallSucceeds) {
  upload("", "a.txt", "here");
  struct Case {
    std::string name;
    testing::Fault fault;
    std::chrono::milliseconds at_least;
  };
  const Case cases[] = {{"429", throttled(), 1000ms}, {"503", unavailable(), 400ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    faults().fail_next({c.fault});
    const auto start = std::chrono::steady_clock::now();
    auto found = faulted().stat({"/a.txt"});
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->size, 4u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.at_least);
    EXPECT_EQ(faults().faults_left(), 0u);
  }
}

// A download whose connection breaks halfway is asked for again, and what arrives is whole, its
// hashes those of the whole content and not of the broken attempt's half before it.
TEST_P(StoreFaults, ADownloadCutMidBodyArrivesWhole) {
  std::string payload(256 * 1024, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
  const Entry sent = upload("", "cut.bin", payload);
  const auto [method, target] = content_request("cut.bin");
  faults().fail_next({{.cut_body = true}}, method, target);
  const size_t before = requests_of(method, target);
  const auto copy = content_of(faulted(), sent.ref());
  EXPECT_EQ(faults().faults_left(), 0u);
  EXPECT_TRUE(copy == payload);
  EXPECT_EQ(requests_of(method, target) - before, 2u);
}

// An upload damaged on its way is refused by a service that checks a signed hash of the body
// (S3's x-amz-content-sha256), and nothing is written; the others store what they received,
// and where they keep a content hash it is of that, which is how a transfer tells. A WebDAV
// server keeps none: only the size is there to check.
TEST_P(StoreFaults, AnUploadDamagedOnTheWayIsRefusedOrShowsInTheServicesHash) {
  const std::string content(5000, 'c');
  if (GetParam() == Kind::kDropbox) {
    faults().fail_next({{.corrupt_request_body = true}}, "POST", "files/upload");
  } else {
    faults().fail_next({{.corrupt_request_body = true}}, "PUT");
  }
  auto sent = faulted().upload(local_file("f", content), {""}, "damaged.bin", Replace::kNo);
  EXPECT_EQ(faults().faults_left(), 0u);
  if (GetParam() == Kind::kS3) {
    EXPECT_FALSE(sent) << "a damaged body is refused";
    EXPECT_TRUE(absent({"/damaged.bin"}));
    return;
  }
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(sent->size, content.size()) << "one byte changed, none lost";
  if (store().capabilities().content_hashes.empty()) {
    EXPECT_TRUE(sent->hashes.empty());
    return;
  }
  ASSERT_FALSE(sent->hashes.empty());
  for (const ContentHash& given : sent->hashes) {
    const HashKind kinds[] = {given.kind};
    ContentHasher hasher(kinds);
    hasher.update(content);
    EXPECT_NE(given.value, hasher.finish().front().value) << hash_name(given.kind);
  }
}

// A write the service acknowledges but keeps only half of never stands under the name: a server
// that takes uploads under a temporary name is found short there and what was at the name stays;
// S3 refuses a body that does not match its signed hash; a cloud service that took the name with
// the short content has it removed. The failure says what differs, and no temporary name is left
// on the server nor recorded as pending.
TEST_P(StoreFaults, AnUploadStoredShortNeverStandsUnderTheName) {
  upload("", "a.txt", "old content");
  const std::string sent = "the new content, longer than the old";
  const std::string method = GetParam() == Kind::kDropbox ? "POST" : "PUT";
  const std::string target = GetParam() == Kind::kDropbox ? "files/upload" : "a.txt";
  faults().fail_next({{.short_request_body = true}}, method, target);
  auto put = faulted().upload(local_file("f", sent), {""}, "a.txt", Replace::kYes);
  EXPECT_EQ(faults().faults_left(), 0u);
  ASSERT_FALSE(put) << "a short upload was answered as whole";
  if (GetParam() != Kind::kS3) {
    EXPECT_EQ(put.error().code(), ErrorCode::kDataLoss);
    EXPECT_TRUE(put.error().message().starts_with("Upload verification failed: size mismatch ("))
        << put.error().message();
  }
  if (cloud()) {
    EXPECT_TRUE(absent({"/a.txt"})) << "the short content stands";
  } else {
    EXPECT_EQ(content({"/a.txt"}), "old content");
    EXPECT_TRUE(absent({"/a.txt.kendrivel-tmp"}));
  }
  auto pending = persistence::read_pending_uploads(catalogue_.db());
  ASSERT_TRUE(pending) << pending.error().message();
  EXPECT_TRUE(pending->empty());
}

// A WebDAV server that answers the MOVE of an upload into place and does not make it: the upload
// fails, its temporary name is removed and forgotten, and what was at the name stays.
TEST_P(StoreFaults, AMoveIntoPlaceAcknowledgedAndNotMadeFailsTheUpload) {
  const bool by_temporary_name = !cloud() && store().capabilities().atomic_rename;
  upload("", "a.txt", "old content");
  faults().fail_next({{.status = 201}}, "MOVE");
  auto put = faulted().upload(local_file("f", "new content"), {""}, "a.txt", Replace::kYes);
  if (!by_temporary_name) {
    // Nothing of the upload moves: the fault is never met, and the upload is whole.
    faults().fail_next({});
    ASSERT_TRUE(put) << put.error().message();
    EXPECT_EQ(content({"/a.txt"}), "new content");
    return;
  }
  EXPECT_EQ(faults().faults_left(), 0u);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().code(), ErrorCode::kDataLoss);
  EXPECT_EQ(put.error().message(), "Upload verification failed: entry missing after rename");
  EXPECT_EQ(content({"/a.txt"}), "old content");
  EXPECT_TRUE(absent({"/a.txt.kendrivel-tmp"}));
  auto pending = persistence::read_pending_uploads(catalogue_.db());
  ASSERT_TRUE(pending) << pending.error().message();
  EXPECT_TRUE(pending->empty());
}

// A listing of many pages (S3's, here two keys a page) is gathered whole, a folder of it once.
TEST_P(StoreFaults, AListingOfManyPagesIsGatheredWhole) {
  ASSERT_TRUE(store().create_folder({""}, "many"));
  ASSERT_TRUE(store().create_folder({"/many"}, "sub"));
  std::vector<std::string> expected;
  for (int i = 0; i < 7; ++i) {
    expected.push_back("file " + std::to_string(i) + ".txt");
    upload("/many", expected.back(), std::to_string(i));
  }
  upload("/many/sub", "inner.txt", "in");
  expected.push_back("sub");
  std::sort(expected.begin(), expected.end());
  auto listed = faulted().list({"/many"});
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::string> names;
  for (const Entry& entry : *listed) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
  if (GetParam() == Kind::kS3) {
    EXPECT_GE(requests_of("GET", "list-type=2"), 4u) << "the listing came in pages";
  }
}

// The stores whose services keep a content hash of each file.
class HashedStoreFaults : public StoreFaults {};

// A download damaged on its way (one byte changed, its length kept) is told from the hash the
// source's service gives, by stat or with a listing, before anything is put: the copy fails
// with kDataLoss and nothing lands. Undamaged, the same copy arrives whole.
TEST_P(HashedStoreFaults, ADownloadDamagedOnTheWayFailsTheCopyAndNothingLands) {
  std::string payload(200 * 1024, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 13 % 251);
  upload("", "source.bin", payload);
  auto listed = faulted().list({""});
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  const Entry& source = listed->front();
  // A cloud listing gives each file's hash, which spares a stat per file of a folder's copy; an
  // S3 listing's ETag may be no MD5 (a managed key), so S3 gives it by stat alone.
  EXPECT_EQ(source.hashes.empty(), GetParam() == Kind::kS3);

  fs::create_directories(scratch_ / "landing");
  auto landing =
      registry_.for_source(catalogue_.add_local_source("Landing", (scratch_ / "landing").string()));
  ASSERT_TRUE(landing) << landing.error().message();
  const auto [method, target] = content_request("source.bin");
  const std::string kind(hash_name(store().capabilities().content_hashes.front()));
  struct Case {
    std::string name;
    const Entry* listed;
  };
  const Case cases[] = {{"hash by stat", nullptr}, {"hash of the listing", &source}};
  for (const Case& c : cases) {
    fs::remove(scratch_ / "landing" / "copy.bin");
    SCOPED_TRACE(c.name);
    faults().fail_next({{.corrupt_answer_body = true}}, method, target);
    auto copied = operations::put_copy(faulted(), source.ref(), c.listed, **landing, {""},
                                       "copy.bin", Replace::kNo, FolderCheck::kAsk);
    EXPECT_EQ(faults().faults_left(), 0u);
    ASSERT_FALSE(copied) << "a damaged download was put";
    EXPECT_EQ(copied.error().code(), ErrorCode::kDataLoss);
    EXPECT_TRUE(copied.error().message().starts_with(
        fmt::format("Download verification failed: {} mismatch (", kind)))
        << copied.error().message();
    EXPECT_FALSE(fs::exists(scratch_ / "landing" / "copy.bin"));
  }
  // Undamaged, and also when the first attempt breaks off halfway and the download is asked
  // for again: the check is of what the copy holds, not of the broken attempt's bytes.
  const std::vector<testing::Fault> undamaged[] = {{}, {{.cut_body = true}}};
  for (const auto& met : undamaged) {
    SCOPED_TRACE(met.empty() ? "undamaged" : "cut mid-body, then asked again");
    fs::remove(scratch_ / "landing" / "copy.bin");
    const size_t before = requests_of(method, target);
    faults().fail_next(met, method, target);
    auto copied = operations::put_copy(faulted(), source.ref(), nullptr, **landing, {""},
                                       "copy.bin", Replace::kNo, FolderCheck::kAsk);
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(faults().faults_left(), 0u);
    EXPECT_EQ(requests_of(method, target) - before, met.size() + 1);
    EXPECT_TRUE(testing::read_file(scratch_ / "landing" / "copy.bin") == payload);
  }
}

INSTANTIATE_TEST_SUITE_P(RemoteStores, HashedStoreFaults,
                         ::testing::Values(Kind::kOneDrive, Kind::kDropbox, Kind::kS3),
                         [](const auto& info) { return kind_name(info.param); });

INSTANTIATE_TEST_SUITE_P(RemoteStores, StoreFaults,
                         ::testing::Values(Kind::kOneDrive, Kind::kDropbox, Kind::kApache,
                                           Kind::kRclone, Kind::kS3),
                         [](const auto& info) { return kind_name(info.param); });

INSTANTIATE_TEST_SUITE_P(EveryStore, StoreConformance,
                         ::testing::Values(Kind::kLocal, Kind::kOneDrive, Kind::kDropbox,
                                           Kind::kApache, Kind::kRclone, Kind::kS3),
                         [](const auto& info) { return kind_name(info.param); });

}  // namespace
}  // namespace kendrivel::store
