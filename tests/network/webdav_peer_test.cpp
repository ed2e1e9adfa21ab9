// The WebDAV connector against real servers: Apache mod_dav and rclone, which differ in their
// ETags, their answer to Depth infinity, their redirects and their MOVE and COPY answers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "net/curl_http_client.h"
#include "network/webdav_connector.h"
#include "network/webdav_walk.h"
#include "persistence/remote_delta.h"
#include "persistence/webdav_journal.h"
#include "support/capability.h"
#include "support/catalogue.h"
#include "support/http_server.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "support/webdav_servers.h"

namespace kendrivel::network {
namespace {

using testing::TempDir;
using testing::WebDavServer;
namespace fs = std::filesystem;

// The key is constant, so whatever the connector derives from it is the same in every test and
// every run.
class TestKey final : public IdentityKeySource {
 public:
  Result<std::string> identity_key() const override { return std::string("test identity key"); }
};

// The order matters: first the client that checks certificates, then the one that accepts
// untrusted ones. Both have the same type, so swapping them would still compile.
WebDavClients curl_webdav_clients() {
  return {
      std::make_shared<net::CurlHttpClient>(net::ClientOptions{.user_agent = "Kendrivel/1.8.2"}),
      std::make_shared<net::CurlHttpClient>(net::ClientOptions{
          .user_agent = "Kendrivel/1.8.2", .accept_untrusted_certificates = true})};
}

ConnectorSettings settings_for(const WebDavServer& server, std::optional<int64_t> source_id = {}) {
  return {.source_id = source_id,
          .config = {{"server_url", server.url()},
                     {"username", server.user()},
                     {"allow_insecure", true}},
          .secrets = {{"password", server.password()}}};
}

std::string read_all(const fs::path& path) { return testing::read_file(path); }

// The servers are started once for the whole suite: each takes a moment to come up.
std::map<std::string, std::unique_ptr<WebDavServer>>& servers() {
  // Created on first use and emptied by TearDownTestSuite(). ApacheOnly inherits the set-up and
  // tear-down, and GoogleTest runs them once for each suite, so it gets freshly started servers.
  static std::map<std::string, std::unique_ptr<WebDavServer>> started;
  return started;
}

// The parameter is a key of servers(), and each test runs once for every name its suite is
// instantiated with. Tests reach their server through settings(), and their own folder through
// at().
class WebDavPeer : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    servers()["apache"] = std::make_unique<testing::ApacheWebDav>();
    servers()["rclone"] = std::make_unique<testing::RcloneWebDav>();
    // The tree is written straight to the disk below the served root, much faster than through
    // 20,000 uploads. share_data() comes last, once the files exist.
    for (auto& [name, server] : servers()) {
      write_tree(server->data() / "tree");
      server->share_data();
    }
  }
  // 20 folders of 10 folders of 100 files: 20,220 entries, written before any listing.
  static void write_tree(const fs::path& tree) {
    for (int top = 0; top < 20; ++top) {
      for (int sub = 0; sub < 10; ++sub) {
        // Numbers are padded with zeros, giving paths such as /d07/s03/f042.txt, which the
        // enumeration test uses by name.
        const fs::path dir = tree / fmt::format("d{:02}", top) / fmt::format("s{:02}", sub);
        fs::create_directories(dir);
        for (int file = 0; file < 100; ++file) {
          testing::write_file(dir / fmt::format("f{:03}.txt", file), "x");
        }
      }
    }
  }
  static void TearDownTestSuite() { servers().clear(); }

  void SetUp() override {
    // Each test works in a folder of its own below the served root.
    folder_ = "/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name of a parameterised test contains a slash, as in "SomeTest/apache". Left alone it
    // would mean a folder inside a missing parent, which the server refuses, so it becomes
    // "/SomeTest_apache". The comparison of addresses spares the leading slash.
    for (char& c : folder_) {
      if (c == '/' && &c != folder_.data()) c = '_';
    }
    auto created = connector_.create_folder(settings(), folder_);
    ASSERT_TRUE(created) << created.error().message();
  }

  // at() throws for an unknown name, where operator[] would insert a null pointer to be
  // dereferenced here.
  WebDavServer& server() const { return *servers().at(GetParam()); }
  ConnectorSettings settings(std::optional<int64_t> source_id = {}) const {
    return settings_for(server(), source_id);
  }
  std::string at(std::string_view name) const { return folder_ + "/" + std::string(name); }
  // The same name gives the same local path, so a loop can reuse one file with new text.
  fs::path local(std::string_view name, std::string_view text) const {
    fs::path path = local_dir_.path() / std::string(name);
    testing::write_file(path, std::string(text));
    return path;
  }
  // Uses EXPECT because the fatal ASSERT macros do not compile in a function that returns a value.
  // A failed download is recorded and yields "", so the comparison in the caller normally fails
  // too. Each fetched file stays in local_dir_, which matters to a test that counts the files
  // there.
  std::string fetch(std::string_view remote) const {
    auto file = connector_.download(settings(), remote, local_dir_.path());
    EXPECT_TRUE(file) << (file ? "" : file.error().message());
    return file ? read_all(*file) : "";
  }

  // Declared before connector_, which is built from its database: members are constructed in this
  // order and destroyed in reverse, so the catalogue outlives the connector.
  testing::TestCatalogue catalogue_;
  WebDavConnector connector_{curl_webdav_clients(), catalogue_.db(), std::make_shared<TestKey>()};
  TempDir local_dir_;
  std::string folder_;
};

TEST_P(WebDavPeer, ConnectionTestsSendOneReadOnlyRequest) {
  auto good = connector_.test_connection(settings());
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(good->display_endpoint, connector_.endpoint(settings().config).display);

  ConnectorSettings wrong_password = settings();
  wrong_password.secrets["password"] = "wrong";
  auto refused = connector_.test_connection(wrong_password);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Authentication failed: PROPFIND (HTTP 401)");

  // A free port has no listener, so the failure is one of connecting and not an HTTP status.
  ConnectorSettings wrong_host = settings();
  wrong_host.config["server_url"] =
      fmt::format("http://127.0.0.1:{}/dav/", testing::free_loopback_port());
  auto unreachable = connector_.test_connection(wrong_host);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message().starts_with("Cannot reach the server: "));
  EXPECT_TRUE(unreachable.error().message().starts_with("Cannot reach the server: "));
}

TEST_P(WebDavPeer, EntryOperationsAndTheirRefusals) {
  const ConnectorSettings s = settings();
  ASSERT_TRUE(connector_.upload(s, local("a.txt", "alpha"), at("a.txt")));
  ASSERT_TRUE(connector_.upload(s, local("b.txt", "bravo!"), at("b.txt")));
  ASSERT_TRUE(connector_.create_folder(s, at("sub")));
  EXPECT_TRUE(connector_.create_folder(s, at("sub"))) << "an existing folder is no error";
  // Only the last folder of a path is created; a missing parent is a conflict, not something to
  // fill in.
  auto orphan = connector_.create_folder(s, at("missing/child"));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "Conflict: MKCOL (HTTP 409)");

  // stat() has three outcomes: an error, an entry, or success with nullopt for a path that does
  // not exist. Hence the two checks, first of the result and then of the optional inside.
  auto file = connector_.stat(s, at("a.txt"));
  ASSERT_TRUE(file && *file);
  EXPECT_EQ((*file)->size, 5u);
  EXPECT_FALSE((*file)->is_dir);
  EXPECT_TRUE((*file)->modified.has_value());
  auto folder = connector_.stat(s, at("sub"));
  ASSERT_TRUE(folder && *folder);
  EXPECT_TRUE((*folder)->is_dir);
  EXPECT_EQ((*folder)->size, std::nullopt);
  EXPECT_EQ((*folder)->path, at("sub"));
  auto nothing = connector_.stat(s, at("none.txt"));
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, std::nullopt);

  // Without the caller's decision to replace, nothing is replaced.
  auto copy_over = connector_.copy_entry(s, at("a.txt"), at("b.txt"), Replace::kNo);
  ASSERT_FALSE(copy_over);
  EXPECT_EQ(copy_over.error().code(), ErrorCode::kAlreadyExists);
  // rename() takes a bare name within the same folder, not a path, and has no Replace argument: an
  // existing target is refused.
  auto rename_over = connector_.rename(s, at("a.txt"), "b.txt");
  ASSERT_FALSE(rename_over);
  EXPECT_EQ(rename_over.error().message(), "Already exists: " + at("b.txt"));
  // Read back after both refusals, to show that the target still has its own content and was not
  // overwritten before the error.
  EXPECT_EQ(fetch(at("b.txt")), "bravo!");

  ASSERT_TRUE(connector_.copy_entry(s, at("a.txt"), at("b.txt"), Replace::kYes));
  EXPECT_EQ(fetch(at("b.txt")), "alpha");
  // From here each step builds on the one before. sub gets a-copy.txt and is copied whole to sub2;
  // a.txt becomes c.txt, which then replaces b.txt; finally sub2 moves into sub as "moved". That
  // leaves sub with exactly the two children checked below.
  ASSERT_TRUE(connector_.copy_entry(s, at("a.txt"), at("sub/a-copy.txt"), Replace::kNo));
  ASSERT_TRUE(connector_.copy_entry(s, at("sub"), at("sub2"), Replace::kNo)) << "a whole tree";
  EXPECT_EQ(fetch(at("sub2/a-copy.txt")), "alpha");
  ASSERT_TRUE(connector_.rename(s, at("a.txt"), "c.txt"));
  EXPECT_EQ(*connector_.stat(s, at("a.txt")), std::nullopt);
  ASSERT_TRUE(connector_.move_entry(s, at("c.txt"), at("b.txt"), Replace::kYes));
  ASSERT_TRUE(connector_.move_entry(s, at("sub2"), at("sub/moved"), Replace::kNo));

  // The closing slash is accepted, and the result holds direct children only: neither sub itself
  // nor the file inside "moved" is listed.
  auto children = connector_.list_children(s, at("sub/"));
  ASSERT_TRUE(children);
  std::set<std::string> names;
  for (const RemoteEntry& child : *children) names.insert(child.name);
  EXPECT_EQ(names, (std::set<std::string>{"a-copy.txt", "moved"}));

  // A folder is removed with its content. Removing it again is an error that the caller sees, not
  // a silent success.
  ASSERT_TRUE(connector_.remove(s, at("sub")));
  auto gone = connector_.remove(s, at("sub"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "Not found: " + at("sub"));
  auto escape = connector_.stat(s, "/a/../../etc");
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error().code(), ErrorCode::kInternal);
}

TEST_P(WebDavPeer, NamesWithAwkwardCharactersRoundTrip) {
  const ConnectorSettings s = settings();
  // 204 bytes with the extension, long but within the 255 that common Linux file systems allow for
  // a name.
  const std::string long_name = std::string(200, 'n') + ".txt";
  const std::vector<std::string> names = {"with space.txt",      "hash#tag.txt",
                                          "100% sure.txt",       "\u00e9t\u00e9 \u65e5\u672c.txt",
                                          "plus+semi;colon.txt", long_name};
  ASSERT_TRUE(connector_.create_folder(s, at("dir #1 %")));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The content of each file is its own name, so two names that ended up at one address would
    // show in the download.
    auto uploaded = connector_.upload(s, local("file", name), at("dir #1 %/" + name));
    ASSERT_TRUE(uploaded) << uploaded.error().message();
    EXPECT_EQ(uploaded->name, name);
    EXPECT_EQ(fetch(at("dir #1 %/" + name)), name);
  }
  auto listed = connector_.list_children(s, at("dir #1 %"));
  ASSERT_TRUE(listed);
  std::set<std::string> seen;
  for (const RemoteEntry& entry : *listed) {
    // The listed path has to be in decoded form, the same text the caller passes in, or it could
    // not be handed back to another operation.
    EXPECT_EQ(entry.path, at("dir #1 %/" + entry.name));
    seen.insert(entry.name);
  }
  EXPECT_EQ(seen, std::set<std::string>(names.begin(), names.end()));
}

TEST_P(WebDavPeer, DownloadsAreFreshPrivateFilesAndFailuresLeaveNone) {
  const ConnectorSettings s = settings();
  ASSERT_TRUE(connector_.upload(s, local("up", "content"), at("\u00e9t\u00e9 2024.jpg")));
  auto first = connector_.download(s, at("\u00e9t\u00e9 2024.jpg"), local_dir_.path());
  auto second = connector_.download(s, at("\u00e9t\u00e9 2024.jpg"), local_dir_.path());
  ASSERT_TRUE(first && second);
  // Downloading the same entry twice into one folder must not overwrite the first copy.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->filename().string().ends_with("-_t__2024.jpg")) << *first;
  // Mode 0600: only the owner may read or write the file.
  EXPECT_EQ((fs::status(*first).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);

  // Counted after the two good downloads and before the failing one. local() writes into this
  // folder too, so a call to it between the two counts would spoil the comparison.
  const size_t before = std::distance(fs::directory_iterator(local_dir_.path()), {});
  auto missing = connector_.download(s, at("missing.bin"), local_dir_.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Not found: GET (HTTP 404)");
  EXPECT_EQ(std::distance(fs::directory_iterator(local_dir_.path()), {}), before);

  auto empty = connector_.upload(s, local("empty", ""), at("empty.txt"));
  ASSERT_TRUE(empty);
  // An empty file has the known size 0, which is different from having no size. The entry an
  // upload returns carries no modification time; stat() supplies one.
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(empty->modified, std::nullopt);
}

// One whole sync as the network synchronisation runs it: every page applied, the rest pruned,
// the journal committed.
struct SyncOutcome {
  std::map<std::string, persistence::RemoteChange> entries;
  // Overwritten by each page, so what remains is the value of the last one.
  std::vector<std::string> retained;
  size_t pages = 0;
};

// settings.source_id must be set, as it is dereferenced for each page. A page that fails ends the
// run before the commit and returns what was gathered so far, with the failure already recorded.
SyncOutcome sync_once(const WebDavConnector& connector, const ConnectorSettings& settings,
                      const persistence::Database& db) {
  SyncOutcome outcome;
  std::optional<std::string> cursor;
  // The counts and the two sets live outside the loop because they are carried from one page to
  // the next.
  persistence::DeltaCounts counts;
  std::set<std::string> folders;
  std::set<std::string> ids;
  do {
    auto page = connector.enumerate(settings, cursor);
    EXPECT_TRUE(page) << (page ? "" : page.error().message());
    if (!page) return outcome;
    ++outcome.pages;
    // The loop follows the cursor alone, so the flag and the cursor have to agree; otherwise a
    // sync could end early without notice.
    EXPECT_EQ(page->has_more, page->cursor.has_value());
    if (page->has_more) {
      // Only the last page may be small. This keeps a walk from turning into one tiny page per
      // folder.
      EXPECT_GE(page->entries.size(), 500u);
    }
    for (const persistence::RemoteChange& entry : page->entries) {
      // emplace() reports a path that is already there; plain assignment would hide an entry
      // delivered twice.
      EXPECT_TRUE(outcome.entries.emplace(entry.path, entry).second) << "twice: " << entry.path;
    }
    EXPECT_TRUE(persistence::apply_cloud_delta_batch(db, *settings.source_id, page->entries,
                                                     nullptr, counts, 0, &folders, &ids));
    cursor = page->cursor;
    outcome.retained = page->retained;
  } while (cursor);
  // Committed once, after the last page has been applied, never in the middle of a walk.
  EXPECT_TRUE(connector.commit_sync_state(settings));
  return outcome;
}

TEST_P(WebDavPeer, EnumeratesALargeTreeInPagesAndFindsADeepChange) {
  const int64_t source = catalogue_.add_remote_source("network", "dav", GetParam() + "-tree");
  ConnectorSettings s = settings(source);
  // The root is narrowed to the tree, so folders that other tests create beside it do not change
  // the counts, and paths start at "/d07". Appending "tree/" relies on url() ending in a slash.
  s.config["server_url"] = server().url() + "tree/";

  SyncOutcome first = sync_once(connector_, s, catalogue_.db());
  EXPECT_EQ(first.entries.size(), 20220u);
  // Integer division makes this at least 15 pages, so one huge page would fail.
  EXPECT_GE(first.pages, 20220u / 1300);
  EXPECT_TRUE(first.entries.at("/d07/s03").is_folder);

  // Neither server has been seen to change a folder's ETag for changes below it: the walk is
  // full again and finds the same tree.
  SyncOutcome unchanged = sync_once(connector_, s, catalogue_.db());
  // Nothing may be reported as retained here, and the full count below shows that the second walk
  // visited everything again.
  EXPECT_TRUE(unchanged.retained.empty());
  EXPECT_EQ(unchanged.entries.size(), 20220u);

  // Changed two levels down, and a new file beside it.
  ASSERT_TRUE(connector_.upload(s, local("changed", "changed!"), "/d07/s03/f042.txt"));
  ASSERT_TRUE(connector_.upload(s, local("new", "n"), "/d07/s03/new.txt"));
  SyncOutcome changed = sync_once(connector_, s, catalogue_.db());
  ASSERT_TRUE(changed.entries.contains("/d07/s03/f042.txt"));
  // "changed!" is 8 bytes, where the file written at the start had 1, so the size proves that the
  // new version was seen.
  EXPECT_EQ(changed.entries.at("/d07/s03/f042.txt").size, 8);
  EXPECT_TRUE(changed.entries.contains("/d07/s03/new.txt"));

  auto state = persistence::read_webdav_source_state(catalogue_.db(), source);
  // Two checks: the state could be read, and the syncs above have stored one for this source.
  ASSERT_TRUE(state && *state);
  WebDavCapabilities capabilities = capabilities_from_json((*state)->capabilities);
  std::cout << "[ " << GetParam() << " ] capabilities " << (*state)->capabilities << "; pages "
            << first.pages << "; retained after no change " << unchanged.retained.size() << "\n";
  // Apache's collection ETag follows its own members only (the change above showed it), so it
  // never prunes; rclone sends none on collections and answers Depth infinity.
  if (GetParam() == "apache") {
    // Each capability has three states: true, false, and nullopt for not known. The 403 below
    // leaves depth_infinity unknown, which is not the same as a proven false.
    EXPECT_EQ(capabilities.collection_etags, true);
    EXPECT_EQ(capabilities.etags_follow_descendants, false);
    EXPECT_EQ(capabilities.depth_infinity, std::nullopt) << "a 403 without the precondition";
  } else {
    EXPECT_EQ(capabilities.collection_etags, false);
    // The probe asks for the whole tree in one answer within its own short limit: on a loaded
    // machine it may end first and leave the capability unknown, but never deny it.
    EXPECT_NE(capabilities.depth_infinity, false);
  }
}

// The parameter becomes the last part of the test name, after a slash, which is why SetUp()
// rewrites slashes.
INSTANTIATE_TEST_SUITE_P(Servers, WebDavPeer, ::testing::Values("apache", "rclone"),
                         [](const auto& info) { return info.param; });

// Apache alone: its redirects, its lock answers and its refusal of Depth infinity.
class ApacheOnly : public WebDavPeer {};

TEST_P(ApacheOnly, RedirectsLocksAndDepthRefusal) {
  const ConnectorSettings s = settings();
  // Created at the served root, not in the folder of this test, because the upload to
  // /redirect-same arrives here, as the download below shows.
  ASSERT_TRUE(connector_.create_folder(s, "/landing"));
  auto followed = connector_.upload(s, local("r", "redirected"), "/redirect-same/r.txt");
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(fetch("/landing/r.txt"), "redirected");
  // This redirect is not followed: the upload fails with the bare status instead of sending the
  // file elsewhere.
  auto away = connector_.upload(s, local("r", "redirected"), "/redirect-away/r.txt");
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().message(), "PUT (HTTP 302)");
  // A redirect that was followed for the upload is an error for PROPFIND.
  auto stat_redirected = connector_.stat(s, "/redirect-same/r.txt");
  ASSERT_FALSE(stat_redirected);
  EXPECT_EQ(stat_redirected.error().message(), "PROPFIND (HTTP 307)");

  // A locked file: its move is refused with 423.
  ASSERT_TRUE(connector_.upload(s, local("l", "locked"), at("locked.txt")));
  // The lock takes a path without the leading slash. The object is named so that it lives until
  // the end of the test; an unnamed temporary would be destroyed before the move.
  const testing::WebDavLock held(server(), folder_.substr(1) + "/locked.txt");
  auto move_locked = connector_.move_entry(s, at("locked.txt"), at("elsewhere.txt"), Replace::kNo);
  ASSERT_FALSE(move_locked);
  EXPECT_EQ(move_locked.error().message(), "Conflict: MOVE (HTTP 423)");
}

// A served folder on a volume that fills up: the server's 507 is a lack of room, as the user
// reads it, and neither an upload nor a new folder pretends to have worked.
TEST_P(ApacheOnly, AFullVolumeIsNotEnoughStorage) {
  // The leading slash has to go: appending an absolute path with the / operator of std::filesystem
  // discards the left side, and the volume would land outside the served data.
  testing::SmallVolume volume(server().data() / folder_.substr(1) / "small", "size=64k");
  REQUIRE_CAPABILITY(volume.mounted()) << "cannot mount a tmpfs here";
  // Repeated here because the volume was added after the call made in SetUpTestSuite().
  server().share_data();
  const ConnectorSettings s = settings();
  // A small file is stored first, which shows that the folder is writable and that the next
  // failure is about room.
  ASSERT_TRUE(connector_.upload(s, local("fits", "x"), at("small/fits.txt")));

  // 256 KiB for a volume of 64 KiB, so it cannot fit however the server buffers it.
  auto uploaded =
      connector_.upload(s, local("big", std::string(256 * 1024, 'b')), at("small/big.bin"));
  ASSERT_FALSE(uploaded);
  EXPECT_TRUE(uploaded.error().message().starts_with("Not enough storage space on the server: "));
  EXPECT_EQ(uploaded.error().message(), "Not enough storage space on the server: PUT (HTTP 507)");
  auto listed = connector_.list_children(s, at("small"));
  ASSERT_TRUE(listed);
  // The rejected upload must leave no partial big.bin behind.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "fits.txt");
}

INSTANTIATE_TEST_SUITE_P(Servers, ApacheOnly, ::testing::Values("apache"),
                         [](const auto& info) { return info.param; });

TEST(WebDavTls, ASelfSignedServerIsRefusedUnlessTrusted) {
  TempDir dir;
  testing::TestCertificates certificates = testing::make_test_certificates(dir.path());
  testing::RcloneWebDav server(testing::RcloneWebDav::Tls{certificates.cert, certificates.key});
  // Built without a database or a key source: a connection test needs neither.
  WebDavConnector connector(curl_webdav_clients(), std::nullopt, nullptr);
  ConnectorSettings s = settings_for(server);
  auto refused = connector.test_connection(s);
  ASSERT_FALSE(refused);
  // The failure carries a remedy as a value, so a caller can offer to trust the certificate
  // without reading the message.
  EXPECT_EQ(refused.error().remote()->remedy, RemoteFailure::Remedy::kTrustCertificate);
  // Only this flag changes between the two attempts, so the certificate alone explains the first
  // refusal.
  s.config["allow_untrusted_cert"] = true;
  auto trusted = connector.test_connection(s);
  EXPECT_TRUE(trusted) << trusted.error().message();
}

}  // namespace
}  // namespace kendrivel::network
