// The Dropbox client against the fake Dropbox service: each call's request as sent, pages, the
// error mapping and names that need escaping.
#include "cloud/dropbox_api.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "net/curl_http_client.h"
#include "support/fake_dropbox.h"
#include "support/temp_dir.h"

namespace kendrivel::cloud {
namespace {

using testing::FakeDropbox;
using testing::HttpServer;
using testing::Reply;
using testing::ScopedEnv;
using testing::ServedRequest;
using testing::TempDir;

// The fixture makes the fake accept this value, `client()` sends it unless a test passes another,
// and the offline check searches an error message for it, so it has to be text that would not turn
// up there by chance.
constexpr const char* kDropboxToken = "dropbox-token-Secret456";
// Space, `#`, `?` and `%` have a meaning in URLs, and `ü` and `ï` are not ASCII. The path travels
// inside JSON and not in the request target, so it must arrive with these characters intact.
constexpr const char* kOddPath = "/Docs/ünï #?%.txt";

using testing::read_file;

// The framework builds a new fixture object for each test, so files, accepted tokens, page size
// and queued faults set by one test do not reach the next.
class DropboxClientTest : public ::testing::Test {
 protected:
  DropboxClientTest() { dropbox_.accept_token(kDropboxToken); }

  // Both endpoints get the same base, so API calls and content calls reach one server and `last()`
  // sees either kind. A test passes another base or token to aim a client elsewhere without
  // changing the fixture.
  DropboxClient client(const std::string& base, const std::string& token = kDropboxToken) {
    return new_dropbox_client(http_, DropboxEndpoints{base, base}, token);
  }
  DropboxClient client() { return client(dropbox_.api_base()); }
  // Returns a copy of the newest request, so it has to be read before the next call is made.
  // `back()` needs at least one recorded request.
  ServedRequest last() const { return dropbox_.requests().back(); }

  std::shared_ptr<net::HttpClient> http_ = std::make_shared<net::CurlHttpClient>();
  FakeDropbox dropbox_;
  TempDir runtime_;
  // Has to stay below `runtime_`: members are initialised in declaration order and this one reads
  // that path. Destruction runs in reverse, so the directory outlives the setting.
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
};

TEST_F(DropboxClientTest, ListFolderSendsItsArgumentsAndReadsThePage) {
  dropbox_.add_file("/Docs/a.txt", "abc", "2024-05-06T07:08:09Z");
  dropbox_.add_folder("/Empty");
  auto page = dropbox_list_folder(client(), "", true);
  ASSERT_TRUE(page) << page.error().message();
  ServedRequest sent = last();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/2/files/list_folder");
  // Compared as text, so the order of the keys counts: they are expected alphabetically and
  // without spaces. The root folder is sent as an empty path.
  EXPECT_EQ(sent.body, R"({"include_deleted":false,"include_mounted_folders":true,)"
                       R"("include_non_downloadable_files":false,"path":"","recursive":true})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), std::string("Bearer ") + kDropboxToken);
  // Two additions give three entries because `/Docs` exists as the parent of `a.txt`. The file is
  // therefore at index 1 and `/Empty` at index 2; `std::get` would throw if the order changed.
  ASSERT_EQ(page->entries.size(), 3u);
  EXPECT_FALSE(page->has_more);
  EXPECT_FALSE(page->cursor.empty());
  const auto& file = std::get<DropboxFileMetadata>(page->entries[1]);
  EXPECT_EQ(file.path_display, "/Docs/a.txt");
  EXPECT_EQ(file.size, 3u);
  EXPECT_EQ(file.client_modified, "2024-05-06T07:08:09Z");
  EXPECT_TRUE(std::holds_alternative<DropboxFolderMetadata>(page->entries[2]));

  // With two entries a page, `/docs` still fits its single child and also shows that lookup
  // ignores case. The recursive root listing has three entries, so its first page holds two and
  // reports more.
  dropbox_.set_page_size(2);
  page = dropbox_list_folder(client(), "/docs", false);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->entries.size(), 1u);
  page = dropbox_list_folder(client(), "", true);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->entries.size(), 2u);
  EXPECT_TRUE(page->has_more);
}

TEST_F(DropboxClientTest, MoveDeleteAndDownloadKeepNamesThatNeedEscaping) {
  dropbox_.add_file(kOddPath, "hello");
  dropbox_.add_file("/Docs/empty.bin", "");
  ASSERT_TRUE(dropbox_move(client(), kOddPath, "/Archive/ö ?#.txt"));
  EXPECT_EQ(last().target, "/2/files/move_v2");
  EXPECT_EQ(last().body, R"({"allow_ownership_transfer":false,"autorename":false,)"
                         R"("from_path":"/Docs/ünï #?%.txt","to_path":"/Archive/ö ?#.txt"})");
  EXPECT_TRUE(dropbox_.entry_at("/Archive/ö ?#.txt"));

  auto path = dropbox_download_to_temp(client(), "/Archive/ö ?#.txt", "ö ?#.txt");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(last().target, "/2/files/download");
  EXPECT_EQ(last().header("Dropbox-API-Arg"), R"({"path":"/Archive/\u00f6 ?#.txt"})");
  // A download carries its argument in the `Dropbox-API-Arg` header, so the POST body has to be
  // empty.
  EXPECT_EQ(last().body, "");
  // `rfind` with position 0 can match only at the very start, which makes this a prefix test. The
  // requested name is kept whole at the end, so what makes the file unique must sit between the
  // two.
  EXPECT_EQ(path->filename().string().rfind("kendrivel_cloud_", 0), 0u);
  EXPECT_TRUE(path->filename().string().ends_with("_ö ?#.txt"));
  EXPECT_EQ(read_file(*path), "hello");

  // Reuses the suggested name for another remote file, so a second download must not overwrite the
  // first. The content is empty as well, and a file must still be created for it.
  auto empty = dropbox_download_to_temp(client(), "/Docs/empty.bin", "ö ?#.txt");
  ASSERT_TRUE(empty);
  EXPECT_NE(*empty, *path) << "two downloads of one name share a file";
  EXPECT_TRUE(std::filesystem::exists(*empty));
  EXPECT_EQ(read_file(*empty), "");

  ASSERT_TRUE(dropbox_delete(client(), "/Archive/ö ?#.txt"));
  EXPECT_EQ(last().body, R"({"path":"/Archive/ö ?#.txt"})");
  EXPECT_FALSE(dropbox_.entry_at("/Archive/ö ?#.txt"));
  // The first delete removed the entry, so the second finds nothing. The message joins the HTTP
  // status and the service's error summary.
  auto again = dropbox_delete(client(), "/Archive/ö ?#.txt");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "API error (409): path_lookup/not_found/..");
}

TEST_F(DropboxClientTest, DownloadsByIdAndUploadsOnlyWithTheContentType) {
  dropbox_.add_file(kOddPath, "by id");
  // An id is passed where a path is expected and must find the same file. It is copied into a
  // string before the client is used.
  const std::string id = dropbox_.entry_at(kOddPath)->id;
  auto path = dropbox_download_to_temp(client(), id, "x.txt");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(read_file(*path), "by id");

  // Built by hand, without setting a Content-Type. A 400 still counts as a result here:
  // `send_content` fails only when the exchange does, so the status is checked separately, and
  // then that nothing was stored.
  net::Request untyped = client().content_request("/files/upload", dropbox_upload_arg("/n.txt", true));
  untyped.body = std::string("bytes");
  auto refused = client().send_content(untyped);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_FALSE(dropbox_.entry_at("/n.txt"));
}

TEST_F(DropboxClientTest, CurrentAccountPostsNull) {
  dropbox_.set_account("dbid:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "Ann Example",
                       "ann@example.com");
  auto user = dropbox_get_current_account(client());
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(last().target, "/2/users/get_current_account");
  // This call has no argument, yet the body is the four characters of JSON `null` and not empty,
  // sent with the JSON content type.
  EXPECT_EQ(last().body, "null");
  EXPECT_EQ(last().header("Content-Type"), "application/json");
  EXPECT_EQ(user->account_id, "dbid:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  EXPECT_EQ(user->name.display_name, "Ann Example");
  EXPECT_EQ(user->email, "ann@example.com");
}

TEST_F(DropboxClientTest, FailuresBecomeTheirKindsWithoutTheToken) {
  // Accepting and then expiring `old` makes it a token the service knows but refuses, while
  // `unknown` was never accepted. Both must end as the same failure.
  dropbox_.accept_token("old");
  dropbox_.expire_token("old");
  EXPECT_EQ(dropbox_get_current_account(client(dropbox_.api_base(), "old")).error(),
            cloud_failure::auth_required());
  EXPECT_EQ(dropbox_get_current_account(client(dropbox_.api_base(), "unknown")).error(),
            cloud_failure::auth_required());

  auto missing = dropbox_download_to_temp(client(), "/none.txt", "none.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "API error (409): path/not_found/..");

  // `/a` does not exist, yet the missing scope is reported and not a 409, so the scope is checked
  // before the path. It stays denied from here on; the steps below download nothing.
  dropbox_.deny_scope("files.content.read");
  EXPECT_EQ(dropbox_download_to_temp(client(), "/a", "a").error(),
            cloud_failure::missing_scope("files.content.read"));

  // One throttled reply is queued per call, so a client that retried by itself would get past it
  // and the check would fail. Without a wait time the failure must hold `nullopt`, not zero.
  dropbox_.faults().fail_next({testing::FakeDropbox::throttling(5)});
  EXPECT_EQ(dropbox_list_folder(client(), "", false).error(), cloud_failure::rate_limited(5));
  dropbox_.faults().fail_next({testing::FakeDropbox::throttling(std::nullopt)});
  EXPECT_EQ(dropbox_delete(client(), "/a").error(), cloud_failure::rate_limited(std::nullopt));

  // The root has to be given as an empty string. The client passes `/` on as it is, and the
  // explanation in the service's 400 answer must survive into the message.
  auto bad_path = dropbox_list_folder(client(), "/", false);
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error().http_status(), 400);
  EXPECT_NE(bad_path.error().message().find("Specify the root folder as an empty string"),
            std::string::npos);

  // The URL is taken while the server runs, then the inner scope destroys the server. That leaves
  // a well-formed address where nothing listens, and the string has to outlive the block.
  std::string closed_base;
  {
    HttpServer closed;
    closed_base = closed.url("/2");
  }
  auto offline = dropbox_get_current_account(client(closed_base));
  ASSERT_FALSE(offline);
  EXPECT_TRUE(offline.error().message().starts_with("Network error: "));
  EXPECT_TRUE(offline.error().is_transient());
  EXPECT_EQ(offline.error().message().find(kDropboxToken), std::string::npos);
}

TEST_F(DropboxClientTest, SuccessBodiesThatAreNotTheirRecordsAreStatusZero) {
  // A bare server is needed because the fake answers with proper records. The replies arrive as
  // successes, so the failure lies in the body and is reported with status 0 instead of an HTTP
  // status.
  HttpServer odd;
  odd.route("POST", "/2/files/list_folder", [](const ServedRequest&) {
    return Reply{.body = R"({"entries":[],"has_more":false})"};
  });
  odd.route("POST", "/2/users/get_current_account", [](const ServedRequest&) {
    return Reply{
        .body = R"({"account_id":"a","name":{"display_name":"x","display_name":"y"},"email":"e"})"};
  });
  // Column 31 is the closing brace of the object that lacks `cursor`. In the account body below,
  // column 59 is the closing quote of the second `display_name` key.
  EXPECT_EQ(dropbox_list_folder(client(odd.url("/2")), "", true).error().message(),
            "API error (0): Failed to parse list_folder response: missing field `cursor` at line 1 "
            "column 31");
  EXPECT_EQ(dropbox_get_current_account(client(odd.url("/2"))).error().message(),
            "API error (0): Failed to parse response: duplicate field `display_name` at line 1 "
            "column 59");
}

TEST(DropboxApiArg, EscapesDelAndEveryNonAsciiCharacter) {
  struct Case {
    std::string path;
    std::string header;
  };
  // The DEL literal is split because a hex escape would swallow the `b` as another digit. U+1F600
  // needs a surrogate pair: less 0x10000 it is 0xF600, whose upper bits give d83d and lower ten
  // bits de00. `~` is the last character that passes unescaped.
  for (const Case& c : std::initializer_list<Case>{
           {"/a\x7F" "b", R"({"path":"/a\u007fb"})"},
           {"/\u00e9t\u00e9", R"({"path":"/\u00e9t\u00e9"})"},
           {"/\U0001F600", R"({"path":"/\ud83d\ude00"})"},
           {"/tab\there", R"({"path":"/tab\there"})"},
           {"/plain ~!", R"({"path":"/plain ~!"})"},
       }) {
    const std::string header = dropbox_api_arg({{"path", c.path}});
    EXPECT_EQ(header, c.header);
    // Holds whether `char` is signed or not: a raw UTF-8 byte is either negative and fails the
    // lower bound, or above 0x7F and fails the upper one.
    EXPECT_TRUE(std::all_of(header.begin(), header.end(),
                            [](char ch) { return ch >= 0x20 && ch < 0x7F; }))
        << header;
    // Parsing the header back must give the original path, so escaping may change the spelling but
    // not the name.
    EXPECT_EQ(nlohmann::json::parse(header).at("path"), c.path);
  }
}

// With `add` true the mode is `add` and `strict_conflict` appears; with false the mode is
// `overwrite` and that member is left out altogether.
TEST(DropboxUploadArg, ModeFollowsAddAndNothingIsRenamedOrMuted) {
  EXPECT_EQ(dropbox_upload_arg("/a b.txt", false).dump(),
            R"({"autorename":false,"mode":"overwrite","mute":false,"path":"/a b.txt"})");
  EXPECT_EQ(dropbox_upload_arg("/a", true).dump(),
            R"({"autorename":false,"mode":"add","mute":false,"path":"/a","strict_conflict":true})");
}

}  // namespace
}  // namespace kendrivel::cloud
