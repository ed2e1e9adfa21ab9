// The fake Dropbox service speaks what Dropbox speaks: Debian's official Dropbox SDK, over TLS,
// makes the calls of our Dropbox client against it and reads every answer (pages and cursors,
// downloads, route errors, bad input, expired tokens) as it reads the real service's.
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_dropbox.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel::testing {
namespace {

using namespace std::chrono_literals;

// The script makes its calls in one run and prints a single JSON object; each check below reads
// one key of it. The calls share the state of the fake, so later results depend on earlier moves,
// copies and uploads.
TEST(FakeDropboxPeer, TheOfficialSdkReadsEveryAnswer) {
  // Declared first so that it is destroyed last: the certificate files in it are needed by the
  // server and the child process.
  TempDir dir;
  const TestCertificates certificates = make_test_certificates(dir.path());
  FakeDropbox dropbox(certificates);
  dropbox.accept_token("sdk-token");
  // Accepted first and then expired, so the service knows this token and can answer that it lapsed
  // instead of calling it invalid.
  dropbox.accept_token("lapsed-token");
  dropbox.expire_token("lapsed-token");
  dropbox.set_account("dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc", "Ann Example", "ann@example.com");
  // Small enough to force the SDK through cursors: three files, `/Archive` and the implied `/Docs`
  // make five entries, so a listing takes pages of 2, 2 and 1.
  dropbox.set_page_size(2);
  dropbox.add_file("/Docs/a.txt", "aaa");
  dropbox.add_file("/Docs/b.txt", "bb");
  dropbox.add_file("/Docs/ünï #?%.txt", "odd content");
  dropbox.add_folder("/Archive");

  // Every host the SDK might contact is set to the fake, and the CA bundle lets its HTTPS library
  // accept the test certificate. The proxy variables get no value in either spelling, so a proxy
  // set on the machine cannot divert the calls.
  ChildProcess sdk({"/usr/bin/python3", std::string(KENDRIVEL_SOURCE_DIR) +
                                            "/tests/cloud/dropbox_sdk/dropbox_calls.py"},
                   {{"DROPBOX_API_HOST", dropbox.host()},
                    {"DROPBOX_API_CONTENT_HOST", dropbox.host()},
                    {"DROPBOX_API_NOTIFY_HOST", dropbox.host()},
                    {"DROPBOX_WEB_HOST", dropbox.host()},
                    {"DROPBOX_TOKEN", "sdk-token"},
                    {"DROPBOX_EXPIRED_TOKEN", "lapsed-token"},
                    {"REQUESTS_CA_BUNDLE", certificates.ca_cert.string()},
                    {"https_proxy", std::nullopt},
                    {"HTTPS_PROXY", std::nullopt}});
  // Stops the test on failure, because the output would not be complete JSON. Both streams are
  // printed to show what went wrong in the script.
  ASSERT_EQ(sdk.wait(120s), 0) << sdk.stdout_text() << sdk.stderr_text();
  const auto out = nlohmann::json::parse(sdk.stdout_text());

  // Both sides are compared as parsed JSON, so key order and spacing do not matter.
  EXPECT_EQ(out["account"],
            nlohmann::json::parse(R"({"account_id":"dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc",)"
                                  R"("display_name":"Ann Example","email":"ann@example.com"})"));
  EXPECT_EQ(out["listing"],
            nlohmann::json::parse(R"(["/Archive:folder","/Docs:folder","/Docs/a.txt:file",)"
                                  R"("/Docs/b.txt:file","/Docs/ünï #?%.txt:file"])"));
  EXPECT_EQ(out["pages"], 3);
  // The 11 is the length of `odd content` in bytes.
  EXPECT_EQ(out["download"],
            nlohmann::json::parse(R"({"name":"ünï #?%.txt","size":11,"content":"odd content"})"));
  EXPECT_EQ(out["downloadById"],
            nlohmann::json::parse(R"({"name":"ünï #?%.txt","content":"odd content"})"));
  EXPECT_EQ(out["search"],
            nlohmann::json::parse(R"(["/Docs/a.txt","/Docs/b.txt","/Docs/ünï #?%.txt"])"));
  EXPECT_EQ(out["searchContent"],
            nlohmann::json::parse(R"({"path":"/Docs/ünï #?%.txt","type":"file_content"})"));
  // The file moved into `/Archive` is the one deleted next, which is why both keys name the same
  // path.
  EXPECT_EQ(out["moved"], "/Archive/a.txt");
  EXPECT_EQ(out["deleted"], "/Archive/a.txt");
  // For refused calls like this one only the HTTP status is compared, not the wording of the
  // error.
  EXPECT_EQ(out["deleteMissing"]["status"], 409);
  EXPECT_EQ(out["moveConflict"]["status"], 409);
  EXPECT_EQ(out["copied"], "/Archive/b copy.txt");
  EXPECT_EQ(out["copyConflict"]["status"], 409);
  EXPECT_EQ(out["created"], "/Archive/New");
  EXPECT_EQ(out["createConflict"]["status"], 409);
  EXPECT_EQ(out["badPath"]["status"], 400);
  EXPECT_EQ(out["uploaded"], nlohmann::json::parse(R"({"path":"/Docs/up load.txt","size":14})"));
  EXPECT_EQ(out["uploadConflict"]["status"], 409);
  EXPECT_EQ(out["overwritten"], 8);
  EXPECT_EQ(out["sameContentKept"], true);
  EXPECT_EQ(out["strictConflict"]["status"], 409);
  EXPECT_EQ(out["updated"], nlohmann::json::parse(R"({"size":7,"newRev":true})"));
  EXPECT_EQ(out["staleUpdate"]["status"], 409);
  // A name that is already taken gets its suffix before the extension, here and in the conflicted
  // copy.
  EXPECT_EQ(out["renamed"], "/Docs/up load (2).txt");
  EXPECT_EQ(out["conflictedCopy"], "/Docs/up load (conflicted copy).txt");
  EXPECT_EQ(out["badOffset"]["status"], 409);
  EXPECT_EQ(out["session"], nlohmann::json::parse(R"({"path":"/Docs/session.txt","size":7})"));
  EXPECT_EQ(out["finishConflict"]["status"], 409);
  EXPECT_EQ(out["metadata"],
            nlohmann::json::parse(R"({"name":"session.txt","size":7,"file":true})"));
  EXPECT_EQ(out["folderMetadata"], true);
  EXPECT_EQ(out["metadataMissing"]["status"], 409);
  // Both refusals are 401, so the tag alone tells an expired token from a revoked one.
  EXPECT_EQ(out["expired"],
            nlohmann::json::parse(R"({"status":401,"tag":"expired_access_token"})"));
  EXPECT_EQ(out["afterRevoke"],
            nlohmann::json::parse(R"({"status":401,"tag":"invalid_access_token"})"));
}

}  // namespace
}  // namespace kendrivel::testing
