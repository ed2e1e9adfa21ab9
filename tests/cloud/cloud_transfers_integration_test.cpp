// Cloud downloads and uploads against the fake Graph and Dropbox services, with the account's
// tokens in a private GNOME Keyring: what reaches the provider, what lands on disk, and that a
// failure at any point leaves neither side half-written.
#include "cloud/cloud_transfers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "credentials/credential_store.h"
#include "platform/private_temp.h"
#include "support/fake_dropbox.h"
#include "support/fake_graph.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace kendrivel::cloud {
namespace {

namespace fs = std::filesystem;
using models::CloudProvider;
using ::testing::HasSubstr;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;

// One token serves both providers: the fixture makes each fake accept it and stores it for "acct".
constexpr const char* kToken = "transfer-token";

// Reads raw bytes. A file that can't be opened gives an empty string, the same as an empty file,
// so comparisons need a non-empty expectation to prove that the file is there.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// bytes are written out before the caller goes on.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in the private temporary folder.
std::vector<std::string> temp_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(*platform::private_temp_dir())) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Answers every connection with a head that promises `length` bytes, sends `sent` of them and
// closes the connection: a transfer cut off mid-way.
class CuttingServer {
 public:
  // The port is left at 0 for the kernel to choose, and getsockname reads it back after the bind.
  // The thread starts last because serve() uses listener_, head_ and sent_ without a lock; nothing
  // changes them afterwards except the destructor, which closes the socket.
  CuttingServer(size_t length, std::string sent) : sent_(std::move(sent)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cutting server: no socket");
    }
    port_ = ntohs(address.sin_port);
    head_ = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", length);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listener down makes a blocked accept return an error, which is the only way out
  // of the loop in serve(). Without it the join below could wait forever.
  ~CuttingServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // A std::thread that is still joinable when destroyed ends the program, so the join can't be
    // left out.
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }

 private:
  // Connections are served one after another on this single thread, and each gets the same answer
  // whatever it asked for. Tests can therefore use paths and item ids that exist nowhere.
  void serve() {
    for (;;) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      // The request's head (and any body) is read before the answer starts.
      std::string request;
      char buffer[65536];
      // The head may arrive in several reads, so they are gathered until the blank line that ends
      // it. A caller that closes early ends the loop as well.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      // The Content-Length in head_ is larger than sent_, so closing the connection after this
      // leaves the client short. With a length of 100000 and 5000 bytes sent, it still expects
      // 95000 when the connection ends.
      const std::string answer = head_ + sent_;
      (void)!::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  std::string sent_;
  std::string head_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Each test gets fresh fakes, a fresh folder and its own environment settings, while the keyring
// lives as long as the suite. The account's tokens therefore have to be added and removed around
// each test.
class CloudTransfersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = new testing::PrivateSecretService(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  // Runs after the members below are set up, so the environment already points at the fakes. The
  // stored expiry is one hour ahead, so the token does not start out expired. EXPECT is used
  // because the ASSERT macros can't be used in a constructor.
  CloudTransfersTest() {
    graph_.accept_token(kToken);
    dropbox_.accept_token(kToken);
    EXPECT_TRUE(credentials::store_tokens("acct", kToken, "refresh", unix_now() + 3600));
  }
  // The keyring outlives the test, so tokens left here would be seen by the next one. Deleting
  // them again after a test that already did so is harmless to the result, which is ignored.
  ~CloudTransfersTest() override { credentials::delete_credential("acct"); }

  static testing::PrivateSecretService* keyring_;
  testing::FakeGraph graph_;
  testing::FakeDropbox dropbox_;
  // Must stay above runtime_, and the two fakes above the base URL settings: members are
  // initialised in the order they are declared, and those settings read their values from them.
  TempDir dir_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().string()};
  ScopedEnv test_mode_{"KENDRIVEL_E2E", "1"};
  ScopedEnv graph_base_{"KENDRIVEL_E2E_GRAPH_BASE_URL", graph_.base_url()};
  // The API and content addresses both lead to the same fake, so dropbox_.requests() shows both
  // kinds of call in one list.
  ScopedEnv dropbox_api_{"KENDRIVEL_E2E_DROPBOX_API_BASE", dropbox_.api_base()};
  ScopedEnv dropbox_content_{"KENDRIVEL_E2E_DROPBOX_CONTENT_BASE", dropbox_.api_base()};
};

testing::PrivateSecretService* CloudTransfersTest::keyring_ = nullptr;

// Both downloads ask for the name "report.pdf", so the paths can only differ by what is added to
// it.
TEST_F(CloudTransfersTest, DownloadsToTempKeepTheExtensionAndNeverShareAFile) {
  graph_.add_folder("/", "Docs");
  const std::string graph_id = graph_.add_file("/Docs", "report.pdf", "graph bytes");
  dropbox_.add_file("/Docs/report.pdf", "dropbox bytes");

  auto first =
      download_cloud_file_to_temp("acct", graph_id, "report.pdf", CloudProvider::kOneDrive);
  auto second = download_cloud_file_to_temp("acct", "/Docs/report.pdf", "report.pdf",
                                            CloudProvider::kDropbox);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(*first, *second);
  for (const fs::path& path : {*first, *second}) {
    EXPECT_EQ(path.parent_path(), *platform::private_temp_dir());
    EXPECT_THAT(path.filename().string(), StartsWith("kendrivel_cloud_"));
    EXPECT_EQ(path.extension(), ".pdf");
    // The mask keeps the nine read, write and execute bits, and the comparison is exact: mode
    // 0600, with nothing for group or others.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(file_text(*first), "graph bytes");
  EXPECT_EQ(file_text(*second), "dropbox bytes");
}

// The rows share the fixture, so their order matters. The token is expired only on the Graph fake,
// and the rows after that one use Dropbox. The row that deletes the credential comes last, because
// any download after it would fail for want of tokens.
TEST_F(CloudTransfersTest, DownloadFailuresHaveTheirTextsAndLeaveNoFile) {
  const std::string gone = graph_.add_file("/", "gone.txt", "x");
  // A body cut off half-way.
  CuttingServer cut(100000, std::string(5000, 'c'));
  const struct {
    std::string name;
    std::function<void()> arrange;
    CloudProvider provider;
    std::string remote;
    std::string text;
  } cases[] = {
      {"deleted item", [] {}, CloudProvider::kOneDrive, "no-such-item",
       "File no longer exists in cloud storage"},
      {"dropbox missing path", [] {}, CloudProvider::kDropbox, "/none.txt",
       "Failed to download cloud file: API error (409): path/not_found/.."},
      {"expired token", [&] { graph_.expire_token(kToken); }, CloudProvider::kOneDrive, gone,
       "Cloud authentication expired. Please reconnect."},
      // Longer than anyone waits for one file: answered at once.
      {"throttled", [&] { dropbox_.faults().fail_next({testing::FakeDropbox::throttling(7200)}); },
       CloudProvider::kDropbox, "/a.txt",
       "Failed to download cloud file: Rate limited, retry after 7200 seconds"},
      {"no tokens", [] { credentials::delete_credential("acct"); }, CloudProvider::kDropbox,
       "/a.txt",
       "Failed to get cloud credentials: Credential error: No matching entry found in secure "
       "storage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto result = download_cloud_file_to_temp("acct", c.remote, "file.txt", c.provider);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.text);
    // Checked after each row, so a leftover file is blamed on the failure that caused it.
    EXPECT_THAT(temp_names(), ::testing::IsEmpty());
  }

  // The last row deleted the account's tokens. Without new ones the download would fail on
  // credentials before it reached the cutting server.
  ASSERT_TRUE(credentials::store_tokens("acct", kToken, "refresh", unix_now() + 3600));
  // Overrides the fixture's Graph address for the rest of this test.
  ScopedEnv cut_base("KENDRIVEL_E2E_GRAPH_BASE_URL", cut.url("/v1.0"));
  auto broken = download_cloud_file_to_temp("acct", "cut", "file.txt", CloudProvider::kOneDrive);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().message(), StartsWith("Failed to download cloud file: Network error"));
  EXPECT_THAT(temp_names(), ::testing::IsEmpty());
}

// A file of `size` bytes whose byte at offset i is i % 251, so that pieces sent out of place or
// twice show.
fs::path patterned_file(const fs::path& path, uint64_t size) {
  // The 251 does not divide the piece sizes, so pieces start on different bytes: offset 10485760
  // holds 235 and offset 8388608 holds 188, while offset 0 holds 0. With a pattern of 256, those
  // pieces would all start alike and a swap would go unseen.
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (uint64_t at = 0; at < size; at += block.size()) {
    // The last block is cut to what remains: for 25000000 bytes, 23 full blocks leave 882752. A
    // size of 0 never enters the loop and leaves an empty file.
    const uint64_t n = std::min<uint64_t>(block.size(), size - at);
    for (uint64_t i = 0; i < n; ++i) block[i] = static_cast<char>((at + i) % 251);
    out.write(block.data(), static_cast<std::streamsize>(n));
  }
  return path;
}

// Covers both sides of the limit: 4194304 bytes go in one PUT and 4194305 take a session. The
// uploads refuse clashes, so each row needs its own folder for the shared name "a b.bin". The
// folder is given as "root", as a path and as an item id.
TEST_F(CloudTransfersTest, OneDriveUploadsGoByOnePutUpToFourMegabytesAndBySessionAbove) {
  const std::string docs = graph_.add_folder("/", "Docs");
  graph_.add_folder("/Docs", "2024");
  graph_.add_folder("/", "Big");
  const struct {
    uint64_t size;
    std::string folder;
    // Both ends of a range are inclusive, so 4194305 bytes are "0-4194304". At 10485760 bytes a
    // piece, 25000000 bytes make two full pieces and a last one of 4028480.
    std::vector<std::string> ranges;  // empty: one PUT
  } cases[] = {
      {0, "root", {}},
      {4'194'304, "/Docs/2024", {}},
      {4'194'305, docs, {"bytes 0-4194304/4194305"}},
      {25'000'000,
       "/Big",
       {"bytes 0-10485759/25000000", "bytes 10485760-20971519/25000000",
        "bytes 20971520-24999999/25000000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const fs::path local = patterned_file(dir_.path() / "up.bin", c.size);
    // The fake's list grows over the whole test. Remembering its length lets the rows below look
    // at their own requests only.
    const size_t before = graph_.requests().size();
    auto uploaded =
        upload_file_to_cloud(CloudProvider::kOneDrive, local, "acct", c.folder, "a b.bin", true);
    ASSERT_TRUE(uploaded) << uploaded.error().message();
    // An id says nothing of the path, so the id of Docs is turned into "/Docs" by hand; other
    // folders are already paths.
    const std::string expected_path =
        c.folder == "root" ? "/a b.bin" : (c.folder == docs ? "/Docs" : c.folder) + "/a b.bin";
    EXPECT_EQ(uploaded->path, expected_path);
    EXPECT_EQ(uploaded->name, "a b.bin");
    EXPECT_EQ(uploaded->size, c.size);
    EXPECT_EQ(uploaded->mime_type, "application/octet-stream");
    EXPECT_TRUE(uploaded->modified_at);
    auto stored = graph_.item_at(expected_path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, uploaded->id);
    EXPECT_TRUE(stored->content == file_text(local)) << "content differs";

    auto sent = graph_.requests();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    if (c.ranges.empty()) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].method, "PUT");
      EXPECT_THAT(sent[0].target,
                  ::testing::EndsWith("a%20b.bin:/content?@microsoft.graph.conflictBehavior=fail"));
      EXPECT_EQ(sent[0].header("Content-Length"), std::to_string(c.size));
      continue;
    }
    // The extra request is the one that opens the session, so 25000000 bytes take four in all. It
    // comes first, which is why piece i is found at i + 1.
    ASSERT_EQ(sent.size(), c.ranges.size() + 1);
    EXPECT_THAT(sent[0].target, ::testing::EndsWith("a%20b.bin:/createUploadSession"));
    EXPECT_EQ(sent[0].body, R"({"item":{"@microsoft.graph.conflictBehavior":"fail"}})");
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(sent[i + 1].header("Content-Range"), c.ranges[i]);
      EXPECT_FALSE(sent[i + 1].header("Authorization")) << "the token went to the session URL";
    }
  }
  // The first two rows send one PUT each, so these are the uploads to the root and to /Docs/2024.
  // In the root's address the name follows "root:/" directly, without a doubled slash.
  EXPECT_EQ(graph_.requests().front().target,
            "/v1.0/me/drive/root:/a%20b.bin:/content?@microsoft.graph.conflictBehavior=fail");
  EXPECT_EQ(graph_.requests()[1].target,
            "/v1.0/me/drive/root:/Docs/2024/a%20b.bin:/content"
            "?@microsoft.graph.conflictBehavior=fail");
}

// The last argument of upload_file_to_cloud decides the outcome: true refuses an existing name
// with kAlreadyExists, false replaces the item.
TEST_F(CloudTransfersTest, AClashFailsWithoutTouchingTheItemAndAReplaceSwapsItWhole) {
  const std::string old_id = graph_.add_file("/", "a.txt", "old");
  dropbox_.add_file("/a.txt", "old");
  const fs::path small = dir_.path() / "small.txt";
  write_text(small, "new");
  const fs::path same = dir_.path() / "same.txt";
  write_text(same, "old");
  const fs::path large = patterned_file(dir_.path() / "large.bin", 12'000'000);

  // A file of the same content counts as a clash too.
  for (CloudProvider provider : {CloudProvider::kOneDrive, CloudProvider::kDropbox}) {
    for (const fs::path& local : {small, same}) {
      auto refused = upload_file_to_cloud(provider, local, "acct", "", "a.txt", true);
      ASSERT_FALSE(refused) << local;
      EXPECT_EQ(refused.error().code(), ErrorCode::kAlreadyExists);
      EXPECT_THAT(refused.error().message(),
                  StartsWith("Failed to upload file to cloud: API error (409)"));
    }
  }
  EXPECT_EQ(graph_.item_at("/a.txt")->content, "old");
  EXPECT_EQ(dropbox_.entry_at("/a.txt")->content, "old");

  // A session cut short by the service (its second piece refused) leaves the old item whole.
  int pieces = 0;
  // Only requests to the session's address are counted, as the prefix is tested first. At 10485760
  // bytes a piece, the 12000000 bytes make two: the first passes, and the second gets a 503
  // however often it is tried.
  graph_.intercept([&](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
    if (request.target.starts_with("/upload/") && ++pieces >= 2) {
      return testing::Reply{.status = 503, .body = R"({"error":{"code":"serviceNotAvailable"}})"};
    }
    return std::nullopt;
  });
  auto broken = upload_file_to_cloud(CloudProvider::kOneDrive, large, "acct", "/", "a.txt", false);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().message(),
              StartsWith("Failed to upload file to cloud: API error (503)"));
  EXPECT_EQ(graph_.item_at("/a.txt")->content, "old");
  // Must come before the next upload: the count is already past 2, so each further piece would be
  // refused.
  graph_.intercept(nullptr);

  auto replaced =
      upload_file_to_cloud(CloudProvider::kOneDrive, large, "acct", "/", "a.txt", false);
  ASSERT_TRUE(replaced) << replaced.error().message();
  // The id stays the same, so the upload replaced the content of the item rather than deleting it
  // and adding another.
  EXPECT_EQ(replaced->id, old_id);
  EXPECT_TRUE(graph_.item_at("/a.txt")->content == file_text(large));
  auto overwritten =
      upload_file_to_cloud(CloudProvider::kDropbox, small, "acct", "root", "a.txt", false);
  ASSERT_TRUE(overwritten) << overwritten.error().message();
  EXPECT_EQ(dropbox_.entry_at("/a.txt")->content, "new");
  EXPECT_EQ(overwritten->path, "/a.txt");
}

// The small upload pins the exact request, the large one the shape of a session.
TEST_F(CloudTransfersTest, DropboxUploadsOneRequestUpToTheLimitAndASessionAbove) {
  const fs::path small = dir_.path() / "report.pdf";
  write_text(small, "pdf bytes");
  auto uploaded =
      upload_file_to_cloud(CloudProvider::kDropbox, small, "acct", "/Docs", "report.pdf", true);
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  const auto sent = dropbox_.requests().back();
  EXPECT_EQ(sent.target, "/2/files/upload");
  EXPECT_EQ(sent.header("Content-Type"), "application/octet-stream");
  // The argument is compared as text, so the order of the keys counts as well. With
  // strict_conflict, a file of identical content is refused too, which the clash test above relies
  // on.
  EXPECT_EQ(sent.header("Dropbox-API-Arg"),
            R"({"autorename":false,"mode":"add","mute":false,"path":"/Docs/report.pdf",)"
            R"("strict_conflict":true})");
  EXPECT_EQ(sent.body, "pdf bytes");
  EXPECT_EQ(uploaded->path, "/Docs/report.pdf");
  EXPECT_EQ(uploaded->mime_type, "application/pdf");
  EXPECT_EQ(uploaded->size, 9u);
  EXPECT_EQ(uploaded->id, dropbox_.entry_at("/Docs/report.pdf")->id);

  // One byte above the single-request limit: a session of 8 MiB pieces, committed at the end.
  const uint64_t size = kDropboxSingleUploadLimit + 1;
  const fs::path big = patterned_file(dir_.path() / "big.bin", size);
  const size_t before = dropbox_.requests().size();
  auto session = upload_file_to_cloud(CloudProvider::kDropbox, big, "acct", "", "big.bin", true);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->size, size);
  auto requests = dropbox_.requests();
  requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
  // The count follows from kDropboxSingleUploadLimit and kDropboxSessionChunk together, so
  // changing either may change it.
  ASSERT_EQ(requests.size(), 19u);  // start, 17 appends, finish
  EXPECT_EQ(requests.front().target, "/2/files/upload_session/start");
  EXPECT_EQ(requests.back().target, "/2/files/upload_session/finish");
  for (const auto& request : requests) EXPECT_LE(request.body.size(), kDropboxSessionChunk);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both large files.
  EXPECT_TRUE(dropbox_.entry_at("/big.bin")->content == file_text(big)) << "content differs";
}

TEST_F(CloudTransfersTest, AnUploadCutOffOrThrottledLeavesNothingBehind) {
  const fs::path local = patterned_file(dir_.path() / "c.bin", 6'000'000);
  // The wait of 7200 seconds is too long to sit out, so the error comes back at once; a short one
  // would be waited for and tried again.
  dropbox_.faults().fail_next({testing::FakeDropbox::throttling(7200)});
  auto throttled = upload_file_to_cloud(CloudProvider::kDropbox, local, "acct", "", "c.bin", true);
  ASSERT_FALSE(throttled);
  EXPECT_EQ(throttled.error().message(),
            "Failed to upload file to cloud: Rate limited, retry after 7200 seconds");
  EXPECT_FALSE(dropbox_.entry_at("/c.bin"));

  // Promises 1000 bytes and sends none. At 6000000 bytes the OneDrive upload needs a session, so
  // it is the request to open one that gets the cut answer.
  CuttingServer cut(1000, "");
  ScopedEnv cut_base("KENDRIVEL_E2E_GRAPH_BASE_URL", cut.url("/v1.0"));
  auto broken = upload_file_to_cloud(CloudProvider::kOneDrive, local, "acct", "", "c.bin", true);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().message(), StartsWith("Failed to upload file to cloud: "));
  EXPECT_FALSE(graph_.item_at("/c.bin"));

  // The Graph address still leads to the cutting server, yet the error is about the file's
  // metadata: the local file is examined before anything else can fail. Status 0 marks an error
  // that no HTTP answer stands behind.
  auto missing =
      upload_file_to_cloud(CloudProvider::kOneDrive, dir_.path() / "none", "acct", "", "x", true);
  ASSERT_FALSE(missing);
  EXPECT_THAT(
      missing.error().message(),
      StartsWith("Failed to upload file to cloud: API error (0): Failed to read file metadata: "));
}

}  // namespace
}  // namespace kendrivel::cloud
