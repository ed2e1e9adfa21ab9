// The S3 connector against a real S3 server (s3rver) behind a proxy that checks every request's
// Signature Version 4: enumeration with implied folders over several pages, object and folder
// operations, deletes in batches, and the errors of wrong credentials, region and bucket.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>

#include "net/curl_http_client.h"
#include "network/digests.h"
#include "network/s3_connector.h"
#include "network/s3_objects.h"
#include "support/s3_servers.h"
#include "support/temp_dir.h"

namespace kendrivel::network {
namespace {

using testing::S3Server;
using testing::TempDir;
namespace fs = std::filesystem;

// Builds a strict client and one that accepts untrusted certificates, in the order S3Clients
// expects. Each call makes new clients, so connectors built from separate calls share none.
S3Clients curl_clients() {
  return {
      std::make_shared<net::CurlHttpClient>(net::ClientOptions{.user_agent = "Kendrivel/1.8.2"}),
      std::make_shared<net::CurlHttpClient>(net::ClientOptions{
          .user_agent = "Kendrivel/1.8.2", .accept_untrusted_certificates = true})};
}

// One server runs for the whole suite, while the connector and the temporary directory are new for
// each test. Objects therefore outlive the test that wrote them. Tests stay apart by working under
// base prefixes of their own in "photos", and nothing may be written to "empty", which two tests
// rely on.
class S3PeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new S3Server({"photos", "empty"}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Reads the address from the running server, so it cannot be called before SetUpTestSuite.
  static ConnectorSettings settings(std::string bucket = "photos", std::string prefix = "") {
    return {.config = server_->source_config(bucket, prefix),
            .secrets = S3Server::source_secrets()};
  }

  // Writes in binary, replacing a file of the same name, so repeated uploads can share one local
  // file.
  fs::path local_file(const std::string& name, const std::string& content) {
    fs::path file = dir_.path() / name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

  // A failing ASSERT in this helper returns from the helper only; the calling test goes on.
  void put(const ConnectorSettings& s, const std::string& path, const std::string& content) {
    auto uploaded = connector_.upload(s, local_file("upload.bin", content), path);
    ASSERT_TRUE(uploaded) << uploaded.error().message();
  }

  std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static S3Server* server_;
  S3Connector connector_{curl_clients()};
  TempDir dir_;
};

S3Server* S3PeerTest::server_ = nullptr;

// The bucket gets 2,502 keys: 2,500 files in folders d00 to d24, the file "d24" and one marker. S3
// lists at most 1,000 keys at a time, which gives pages of 1,000, 1,000 and 502.
TEST_F(S3PeerTest, EnumeratesThousandsOfKeysInPagesWithImpliedFoldersAndThenDeletesThemInBatches) {
  const ConnectorSettings s = settings("photos", "bulk");
  const int kFiles = 2500;
  // The folder is the index divided by 100, so file 712 becomes "/d07/f0712.txt".
  for (int i = 0; i < kFiles; ++i) put(s, fmt::format("/d{:02}/f{:04}.txt", i / 100, i), "x");
  put(s, "/d24", "a file that is also a folder");  // continues as d24/ on the last page
  ASSERT_TRUE(connector_.create_folder(s, "/marker-only"));

  std::map<std::string, int> folders;
  std::set<std::string> files;
  std::optional<std::string> cursor;
  int pages = 0;
  // The cursor starts out empty, which asks for the first page, and each page supplies the one for
  // the next.
  do {
    auto page = connector_.enumerate(s, cursor);
    ASSERT_TRUE(page) << page.error().message();
    // The second page is the first to be fetched with a real cursor. A new connector can repeat it
    // only if the cursor carries all the state and the connector keeps none.
    if (pages == 1) {
      // The same cursor again (a retried call, or another connector) gives the same page.
      S3Connector other(curl_clients());
      auto again = other.enumerate(s, cursor);
      ASSERT_TRUE(again);
      ASSERT_EQ(again->entries.size(), page->entries.size());
      EXPECT_EQ(again->entries.back().path, page->entries.back().path);
    }
    for (const auto& entry : page->entries) {
      if (entry.is_folder) {
        ++folders[entry.path];
      } else {
        // insert() reports false for a path already seen, so a file listed twice fails here, even
        // across pages.
        EXPECT_TRUE(files.insert(entry.path).second) << entry.path;
      }
    }
    // A cursor is present exactly when more pages follow; the loop relies on that to end.
    EXPECT_EQ(page->cursor.has_value(), page->has_more);
    cursor = page->cursor;
    ++pages;
  } while (cursor);

  EXPECT_EQ(pages, 3);
  EXPECT_EQ(files.size(), static_cast<size_t>(kFiles));
  EXPECT_FALSE(files.contains("/d24")) << "the file that collides with a folder is left out";
  EXPECT_TRUE(files.contains("/d07/f0712.txt"));
  // 25 folders implied by their files plus "/marker-only", which exists only through its marker.
  EXPECT_EQ(folders.size(), 26u);
  // The counts run over all pages, so a folder reported again on a later page would show as 2.
  for (const auto& [path, count] : folders) EXPECT_EQ(count, 1) << path;
  EXPECT_TRUE(folders.contains("/marker-only"));

  // 2,501 keys and a marker: three DeleteObjects batches.
  ASSERT_TRUE(connector_.remove(s, "/d24"));  // the folder wins over the file of its name
  // Folder d24 is already gone, so 0 to 23 remain.
  for (int d = 0; d < 24; ++d) ASSERT_TRUE(connector_.remove(s, fmt::format("/d{:02}", d)));
  auto rest = connector_.list_children(s, "");
  ASSERT_TRUE(rest);
  // The file "/d24" and the folder "/marker-only" are left. Files are listed before folders, which
  // puts "/d24" first.
  ASSERT_EQ(rest->size(), 2u);
  EXPECT_EQ((*rest)[0].path, "/d24");
  EXPECT_FALSE((*rest)[0].is_dir);
}

// Keys arrive in byte order, where "." sorts before "/": "a/b", then "a/b.txt", then "a/b/c.txt".
// The file "/a/b" must thus give way to a folder that shows up only two keys later, with another
// file in between.
TEST_F(S3PeerTest, EnumerationEmitsEachFolderOnceAndPrefersAFolderOverAFileOfItsName) {
  const ConnectorSettings s = settings("photos", "example");
  for (const char* path :
       {"/a/b", "/a/b.txt", "/a/b/c.txt", "/d/e/f.txt", "/g.txt", "/t/x.kendrivel-tmp"}) {
    put(s, path, "x");
  }
  // This folder now has a marker and is also implied by "/d/e/f.txt", yet it may be reported only
  // once.
  ASSERT_TRUE(connector_.create_folder(s, "/d"));
  auto page = connector_.enumerate(s, std::nullopt);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_FALSE(page->has_more);
  EXPECT_FALSE(page->cursor.has_value());
  std::vector<std::pair<std::string, bool>> items;
  for (const auto& entry : page->entries) items.emplace_back(entry.path, entry.is_folder);
  // Parents come before their contents. The temporary upload is left out, and so is "/t", which
  // nothing else implies.
  EXPECT_EQ(items, (std::vector<std::pair<std::string, bool>>{{"/a", true},
                                                              {"/a/b.txt", false},
                                                              {"/a/b", true},
                                                              {"/a/b/c.txt", false},
                                                              {"/d", true},
                                                              {"/d/e", true},
                                                              {"/d/e/f.txt", false},
                                                              {"/g.txt", false}}));
  auto empty = connector_.enumerate(settings("empty"), std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_FALSE(empty->has_more);
  // A cursor that cannot be read is an error; enumeration does not quietly start again from the
  // first page.
  auto bad = connector_.enumerate(s, "not json");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("Invalid S3 cursor: ")) << bad.error().message();
}

// One DeleteObjects request takes at most 1,000 keys, so this single call has to send three
// batches and succeed only when all of them do.
TEST_F(S3PeerTest, DeletesAFolderOf2500KeysInOneCall) {
  const ConnectorSettings s = settings("photos", "many");
  for (int i = 0; i < 2500; ++i) put(s, fmt::format("/big/k{:04}", i), "");
  auto removed = connector_.remove(s, "/big");
  ASSERT_TRUE(removed) << removed.error().message();
  auto entry = connector_.stat(s, "/big");
  ASSERT_TRUE(entry);
  // Absence is an empty optional inside a successful result, not an error.
  EXPECT_FALSE(entry->has_value());
}

TEST_F(S3PeerTest, KeysThatXmlCannotCarrySyncAndDelete) {
  const ConnectorSettings s = settings("photos", "xml");
  const std::vector<std::string> names = {"ctl\x01.txt", "non\uFFFE" "char.txt", "a&b <c>.txt"};
  for (const std::string& name : names) put(s, "/odd/" + name, name);

  std::set<std::string> files;
  std::optional<std::string> cursor;
  do {
    auto page = connector_.enumerate(s, cursor);
    ASSERT_TRUE(page) << page.error().message();
    for (const auto& entry : page->entries) {
      if (!entry.is_folder) files.insert(entry.path);
    }
    cursor = page->cursor;
  } while (cursor);
  // The names must come back byte for byte, since a path altered on the way would no longer
  // address its object.
  EXPECT_EQ(files, (std::set<std::string>{"/odd/ctl\x01.txt", "/odd/non\uFFFE" "char.txt",
                                          "/odd/a&b <c>.txt"}));
  auto children = connector_.list_children(s, "/odd");
  ASSERT_TRUE(children) << children.error().message();
  EXPECT_EQ(children->size(), names.size());

  // The folder mixes keys that XML can and cannot carry, and one call must remove them all.
  auto removed = connector_.remove(s, "/odd");
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(*connector_.stat(s, "/odd"));
}

TEST_F(S3PeerTest, AMultiDeleteWithAWrongContentMd5IsRefusedAndOursPasses) {
  const ConnectorSettings s = settings("photos", "md5");
  put(s, "/keep.txt", "kept");
  auto config = s3_config_of(s);
  ASSERT_TRUE(config);
  // Takes whole object keys, so the base prefix "md5/" is written out, unlike in the paths given
  // to the connector.
  auto body = build_delete_body({"md5/keep.txt"});
  ASSERT_TRUE(body);
  // Raw digest bytes: the checksum header wants them in base64, the signature in lower-case hex.
  const std::string digest = sha256_bytes(*body);
  S3Clients clients = curl_clients();
  // Both SHA-256 values match the body, so the signature holds and the MD5 of another text is the
  // only thing wrong. An error in the signature would be refused first and hide the MD5 check.
  auto refused = send_s3_request(
      clients, *config,
      {.method = "POST",
       .query = {{"delete", ""}},
       .headers = {{"content-md5", base64(md5_bytes("another body"))},
                   {"x-amz-checksum-sha256", base64(digest)}},
       .payload_hash = lower_hex(digest),
       .body = *body});
  // The request itself succeeds: send_s3_request hands back an HTTP 400 as an answer, and only its
  // status and body tell of the refusal.
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(parse_s3_error_body(refused->body)->code, "BadDigest");
  EXPECT_TRUE(*connector_.stat(s, "/keep.txt")) << "a refused delete deletes nothing";

  // The same key, sent through the connector's own delete code, is accepted and removed.
  ASSERT_TRUE(s3::delete_objects(clients, *config, {"md5/keep.txt"}));
  EXPECT_FALSE(*connector_.stat(s, "/keep.txt"));
}

TEST_F(S3PeerTest, TheSignatureCoversTheDecodedKeyEncodedAgainNotThePathAsSent) {
  const ConnectorSettings s = settings("photos", "enc");
  put(s, "/a~b.txt", "tilde");
  // The signed host must equal the Host header that curl sends, port included, so only the scheme
  // is cut off.
  const std::string host = server_->endpoint_url().substr(std::string("http://").size());
  // Signed with the current time, because S3 refuses requests whose date is too far from its own
  // clock.
  const AmzDate date = format_amz_date(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
  // A client that escapes "~" and signs over the path as it sent it: S3 decodes the key and
  // encodes it again ("~" stays), so the signatures differ.
  for (auto [path, status] : {std::pair<std::string, int>{"/photos/enc/a~b.txt", 200},
                              std::pair<std::string, int>{"/photos/enc/a%7Eb.txt", 403}}) {
    // Both paths name the same object, as %7E is "~", and each is signed exactly as it is sent.
    // The server rebuilds the path as "/photos/enc/a~b.txt" both times, which matches the first
    // signature and not the second.
    const HeaderPairs headers = {{"host", host},
                                 {"x-amz-content-sha256", std::string(kEmptyPayloadSha256)},
                                 {"x-amz-date", date.timestamp}};
    const std::string authorization = sign_request_v4({.method = "GET",
                                                       .canonical_uri = path,
                                                       .canonical_query = "",
                                                       .headers = headers,
                                                       .payload_hash = kEmptyPayloadSha256,
                                                       .timestamp = date.timestamp,
                                                       .region = server_->region(),
                                                       .access_key_id = S3Server::kAccessKeyId,
                                                       .secret_access_key =
                                                           S3Server::kSecretAccessKey});
    net::CurlHttpClient client;
    // Host is signed but not set here because curl adds it. The client's default method has to be
    // the GET that was signed.
    auto answer = client.send({.url = server_->endpoint_url() + path,
                               .headers = {{"Authorization", authorization},
                                           {"x-amz-content-sha256", std::string(kEmptyPayloadSha256)},
                                           {"x-amz-date", date.timestamp}}});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, status) << path << ": " << answer->body;
  }
}

TEST_F(S3PeerTest, ObjectOperations) {
  // The prefix is given with its trailing slash here and without one in the other tests; both
  // forms work.
  const ConnectorSettings s = settings("photos", "ops/");
  const std::string unicode = "/Bücher/naïve résumé (1).txt";
  put(s, unicode, "hello, S3");

  auto stat = connector_.stat(s, unicode);
  // Two levels to check: the result says whether the call worked, the optional inside whether the
  // object exists.
  ASSERT_TRUE(stat && *stat) << (stat ? "absent" : stat.error().message());
  EXPECT_EQ((*stat)->size, 9u);
  EXPECT_TRUE((*stat)->modified.has_value());
  // No marker was written for this folder; it exists only because a key lies beneath it.
  auto folder = connector_.stat(s, "/Bücher/");
  ASSERT_TRUE(folder && *folder);
  EXPECT_TRUE((*folder)->is_dir);
  EXPECT_FALSE((*folder)->modified.has_value()) << "an implied folder has no marker time";

  // Downloads: exclusive, private, unique files; a failure leaves none.
  fs::path downloads = dir_.path() / "downloads";
  // This overload copies the attributes of the parent directory; the next line then sets the mode
  // to exactly 0700, whatever was copied.
  fs::create_directory(downloads, dir_.path());
  fs::permissions(downloads, fs::perms::owner_all);
  auto first = connector_.download(s, unicode, downloads);
  auto second = connector_.download(s, unicode, downloads);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read(*first), "hello, S3");
  // Each character outside the plain set becomes one underscore, even where UTF-8 uses two bytes:
  // "é (1)" turns into "___1_". The part before the dash keeps the names of the two downloads
  // apart.
  EXPECT_TRUE(first->filename().string().ends_with("-na_ve_r_sum___1_.txt")) << first->filename();
  // The word struct is needed, as is the "::" below, because the local variable stat hides both
  // the type and the function.
  struct stat info {};
  ASSERT_EQ(::stat(first->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto missing = connector_.download(s, "/nope.txt", downloads);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::kNotFound);
  // Just the two successful downloads remain, so the failed one left no partial file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 2);

  // Copy, rename, folder move; a rename never replaces.
  ASSERT_TRUE(connector_.copy_entry(s, unicode, "/copy.txt", Replace::kNo));
  auto replaced = connector_.copy_entry(s, unicode, "/copy.txt", Replace::kNo);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().code(), ErrorCode::kAlreadyExists);
  // Takes a new name within the same folder, not a path.
  ASSERT_TRUE(connector_.rename(s, "/copy.txt", "renamed.txt"));
  // Adds a folder that exists only as a marker, so that the move has to carry markers along with
  // files.
  ASSERT_TRUE(connector_.create_folder(s, "/Bücher/empty"));
  ASSERT_TRUE(connector_.move_entry(s, "/Bücher", "/Books", Replace::kNo));

  auto root = connector_.list_children(s, "");
  ASSERT_TRUE(root);
  std::vector<std::pair<std::string, bool>> listed;
  for (const auto& entry : *root) listed.emplace_back(entry.path, entry.is_dir);
  // "/copy.txt" and "/Bücher" are both gone, so rename and move leave nothing at the old place.
  // Files come before folders here too, although "B" sorts before "r".
  EXPECT_EQ(listed,
            (std::vector<std::pair<std::string, bool>>{{"/renamed.txt", false}, {"/Books", true}}));
  auto books = connector_.list_children(s, "/Books");
  ASSERT_TRUE(books);
  ASSERT_EQ(books->size(), 2u);
  EXPECT_EQ((*books)[0].path, "/Books/naïve résumé (1).txt");
  EXPECT_EQ((*books)[1].path, "/Books/empty");
  auto marker = connector_.stat(s, "/Books/empty");
  ASSERT_TRUE(marker && *marker);
  EXPECT_TRUE((*marker)->modified.has_value()) << "a marker carries its time";

  // S3 answers a delete of an absent key with success, so the connector has to establish by itself
  // that nothing was there.
  auto gone = connector_.remove(s, "/Bücher/naïve résumé (1).txt");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "Not found: /Bücher/naïve résumé (1).txt");
  // S3 has no folders of its own, so a prefix without keys is an empty listing and not an error.
  auto none = connector_.list_children(s, "/does-not-exist");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(S3PeerTest, ConnectionTestsAndTheirErrors) {
  auto ok = connector_.test_connection(settings("empty"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->message, "Bucket \"empty\" reachable (eu-central-1)");
  EXPECT_EQ(ok->display_endpoint, connector_.endpoint(settings("empty").config).display);

  // Each variant is a fresh copy with a single field changed, so every error below has one cause.
  ConnectorSettings wrong_secret = settings();
  wrong_secret.secrets["secret_access_key"] = "not the secret";
  ConnectorSettings wrong_key = settings();
  wrong_key.config["access_key_id"] = "NOBODY";
  ConnectorSettings wrong_region = settings();
  wrong_region.config["region"] = "us-west-2";

  auto secret = connector_.test_connection(wrong_secret);
  ASSERT_FALSE(secret);
  // A wrong secret and an unknown key ID both lead to the same remedy, signing in again.
  EXPECT_EQ(secret.error().remote()->remedy, RemoteFailure::Remedy::kSignIn);
  EXPECT_TRUE(secret.error().message().starts_with("Authentication failed: SignatureDoesNotMatch"))
      << secret.error().message();

  auto key = connector_.test_connection(wrong_key);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().remote()->remedy, RemoteFailure::Remedy::kSignIn) << key.error().message();

  auto region = connector_.test_connection(wrong_region);
  ASSERT_FALSE(region);
  // A wrong region is a matter of settings, so it must not pass for a sign-in problem; the message
  // names the right region for the user to enter.
  EXPECT_EQ(region.error().code(), ErrorCode::kInternal);
  EXPECT_TRUE(region.error().message().starts_with(
      "The bucket is in region \"eu-central-1\" — update the Region field and try again."))
      << region.error().message();

  auto bucket = connector_.test_connection(settings("no-such-bucket"));
  ASSERT_FALSE(bucket);
  EXPECT_TRUE(bucket.error().message().starts_with(
      "The bucket does not exist, or these credentials cannot see it"))
      << bucket.error().message();

  ConnectorSettings unreachable = settings();
  // Port 1 on the local machine, where no server is expected to listen, makes the connection fail
  // at once without leaving the host.
  unreachable.config["endpoint_url"] = "http://127.0.0.1:1";
  auto refused = connector_.test_connection(unreachable);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Cannot reach the server: "));
}

}  // namespace
}  // namespace kendrivel::network
