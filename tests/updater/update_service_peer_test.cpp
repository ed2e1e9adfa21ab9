// The update check and install against an update service of the test's own (127.0.0.1, plain or
// TLS) with releases signed by Debian's minisign: what is offered, the progress events of a
// download, the switch to the new executable and the restart, and every refusal leaving the
// installation exactly as it was.
#include "updater/update_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "net/curl_http_client.h"
#include "support/http_server.h"
#include "support/signed_releases.h"
#include "support/temp_dir.h"

namespace kendrivel::updater {
namespace {

using testing::HttpServer;
using testing::Reply;
using testing::ServedRequest;

// Runs the real check and install code against a local server and a throwaway installation folder.
// The fixture writes the old executable, signs an archive with the new one and serves it; a test
// then publishes a manifest, calls check_for_updates or install_update, and looks at the folder,
// the recorded events, the recorded restarts and the requests the server saw. Tests change the
// server's answer by registering a route again, so a manifest or archive has to be in place before
// the call that reads it. This path is what the endpoint template in context_for expands to.
constexpr const char* kManifestPath = "/api/v1/update/linux/x86_64/1.8.2";
constexpr const char* kOldApplication = "#!/bin/sh\necho old\n";
constexpr const char* kNewApplication = "#!/bin/sh\necho new\n";

// A set, because directory iteration has no defined order. Comparing the whole set also exposes
// temporary or backup files left beside the executable.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Builds a complete payload, so comparing with it also catches a missing or extra field. The
// length is a Json so that nullptr can stand for a length that is not known.
Json progress(uint64_t percent, Json length, uint64_t downloaded, const char* phase) {
  return Json{{"progress", percent},
              {"contentLength", std::move(length)},
              {"downloaded", downloaded},
              {"phase", phase}};
}

// GoogleTest constructs this anew for each test, so the installation, server, events and restarts
// start fresh; within one test they accumulate.
class UpdateServiceTest : public ::testing::Test {
 protected:
  UpdateServiceTest() : signer(temp / "keys") {
    std::filesystem::create_directories(install);
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // anything reads it.
    std::ofstream(executable()) << kOldApplication;
    // A file created through a stream gets no execute permission, which an installed application
    // needs.
    std::filesystem::permissions(executable(), std::filesystem::perms(0755));
    archive = signer.make_archive("kendrivel-1.9.0.tar.gz", "kendrivel", kNewApplication);
    // The signature covers exactly these archive bytes; a test that serves other bytes under the
    // same manifest gets a refusal.
    signature = signer.sign(archive);
    serve_archive(testing::file_text(archive));
  }

  std::filesystem::path executable() const { return install / "kendrivel"; }

  // The service passed in decides just where the manifest is asked for; the archive's address
  // comes from the manifest itself. The client is taken from `http` at the time of the call, so a
  // test that needs another one must replace it first.
  UpdaterContext context_for(const HttpServer& service) {
    UpdaterContext context;
    context.settings = {
        .endpoints = {service.url("/api/v1/update/{{target}}/{{arch}}/{{current_version}}")},
        .pubkey = signer.public_key(),
        .current_version = "1.8.2",
        .executable = executable(),
        .loopback_http_allowed = true,
    };
    context.http = http;
    // Records the path instead of restarting, which keeps the test process running and lets the
    // tests count restarts.
    context.restart = [this](const std::filesystem::path& path) { restarts.push_back(path); };
    return context;
  }
  UpdaterContext context() { return context_for(server); }

  void offer_manifest(Json manifest) {
    // The manifest is captured by value because the handler runs after this function has returned.
    server.route("GET", kManifestPath, [manifest](const ServedRequest&) {
      return Reply{.status = 200,
                   .headers = {{"Content-Type", "application/json"}},
                   .body = manifest.dump()};
    });
  }
  // The address and signature stay those of the fixture's archive whatever version is named, so a
  // test can vary the version alone.
  void offer(const std::string& version, const std::string& notes = "",
             const std::string& pub_date = "") {
    offer_manifest(testing::release_manifest(version, server.url("/kendrivel-1.9.0.tar.gz"),
                                             signature, notes, pub_date));
  }
  // A nonzero piece_bytes sends the body in pieces 40 ms apart, so that a download yields several
  // progress events. With close_after and no Content-Length header given, the end of the
  // connection marks the end of the body and the client learns no length.
  void serve_archive(std::string body, testing::HttpFields headers = {}, size_t piece_bytes = 0,
                     bool close_after = false) {
    server.route("GET", "/kendrivel-1.9.0.tar.gz",
                 [body = std::move(body), headers, piece_bytes, close_after](const ServedRequest&) {
                   // The body is copied into each reply, so the route can answer repeated
                   // downloads.
                   return Reply{.status = 200,
                                .headers = headers,
                                .body = body,
                                .piece_bytes = piece_bytes,
                                .piece_interval = std::chrono::milliseconds(piece_bytes ? 40 : 0),
                                .close_after = close_after};
                 });
  }

  size_t requests_to(const std::string& path) const {
    size_t count = 0;
    // Each comparison adds 0 or 1, and the target has to match exactly.
    for (const auto& request : server.requests()) count += request.target == path;
    return count;
  }

  // A refused install: the error, no restart, the old executable in place, nothing left beside it.
  void expect_refused(const std::string& expected_error) {
    Status installed = install_update(context(), events);
    // A fatal assertion in a helper leaves the helper but not the calling test, so the test's
    // later cases still run.
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), expected_error);
    // Restarts are not cleared between the cases of a test, so this also covers the cases before
    // it.
    EXPECT_TRUE(restarts.empty());
    EXPECT_EQ(testing::file_text(executable()), kOldApplication);
    EXPECT_EQ(names_in(install), std::set<std::string>{"kendrivel"});
  }

  // Members are initialised in this order: `install` and `signer` are built from `temp`, so it
  // must stay first. Destruction runs in reverse, which ends the server before the folder is
  // removed.
  testing::TempDir temp;
  std::filesystem::path install = temp / "opt/kendrivel";
  testing::ReleaseSigner signer;
  std::filesystem::path archive;
  std::string signature;
  HttpServer server;
  std::shared_ptr<net::HttpClient> http = std::make_shared<net::CurlHttpClient>();
  RecordingEventSink events;
  std::vector<std::filesystem::path> restarts;
};

TEST_F(UpdateServiceTest, CheckSortsTheOfferIntoMinorOrMajorAndKeepsTheManifestsNotesAndDate) {
  struct Case {
    std::string version;
    bool minor;
    uint32_t major;
  };
  // A pre-release is sorted by its major number like a release: 1.8.3-rc.1 is minor and
  // 2.0.0-beta.1 is major. The 0 in the minor rows is a filler that is not compared.
  for (const Case& c : std::vector<Case>{{"1.9.0", true, 0},
                                         {"1.8.3-rc.1", true, 0},
                                         {"2.0.0", false, 2},
                                         {"2.0.0-beta.1", false, 2}}) {
    SCOPED_TRACE(c.version);
    offer(c.version, "Faster listings.\nFixes.", "2026-03-01T10:20:30.500+02:00");
    auto check = check_for_updates(context());
    ASSERT_TRUE(check) << check.error().message();
    Json json = *check;
    EXPECT_EQ(json["currentVersion"], "1.8.2");
    const Json& offered = c.minor ? json["minorUpdate"] : json["majorUpdate"];
    EXPECT_TRUE((c.minor ? json["majorUpdate"] : json["minorUpdate"]).is_null());
    EXPECT_EQ(offered["version"], c.version);
    EXPECT_EQ(offered["notes"], "Faster listings.\nFixes.");
    // The date is written anew rather than passed through: .500 becomes .5, while the +02:00
    // offset is kept and not converted to UTC.
    EXPECT_EQ(offered["pubDate"], "2026-03-01T10:20:30.5+02:00");
    if (!c.minor) {
      EXPECT_EQ(offered["majorVersion"], c.major);
    }
  }
  // The first request stands for the rest, since the running version, and with it the path, is the
  // same in each round.
  ServedRequest request = server.requests().front();
  EXPECT_EQ(request.target, kManifestPath);
  EXPECT_EQ(request.header("Accept"), "application/json");
}

TEST_F(UpdateServiceTest, CheckAnswersWithoutAnUpdateForEveryOtherOutcome) {
  const Json none =
      Json{{"currentVersion", "1.8.2"}, {"minorUpdate", nullptr}, {"majorUpdate", nullptr}};
  struct Case {
    std::string name;
    Reply reply;
  };
  // The cases with a bad date or a foreign platform name 1.9.0, which would otherwise be offered,
  // so the defect under test is what suppresses the offer.
  std::vector<Case> cases{
      {"same version", {.body = testing::release_manifest("1.8.2", "https://x/a", "s").dump()}},
      {"older version", {.body = testing::release_manifest("1.7.9", "https://x/a", "s").dump()}},
      {"no content", {.status = 204}},
      {"server error", {.status = 500, .body = "busy"}},
      {"not a manifest", {.body = "<html>"}},
      {"date not RFC 3339",
       {.body = testing::release_manifest("1.9.0", "https://x/a", "s", "", "1 March 2026").dump()}},
      {"only another platform",
       {.body =
            Json{{"version", "1.9.0"},
                 {"platforms", {{"windows-x86_64", {{"url", "https://x/a"}, {"signature", "s"}}}}}}
                .dump()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("GET", kManifestPath, [reply = c.reply](const ServedRequest&) { return reply; });
    auto check = check_for_updates(context());
    // A service that fails or answers nonsense is no error to the caller: the check succeeds and
    // still reports the running version.
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_EQ(Json(*check), none);
  }
  UpdaterContext unreachable = context();
  // Nothing is expected to listen on port 1, so the connection itself fails, unlike the cases
  // above where the server answers.
  unreachable.settings.endpoints = {"http://127.0.0.1:1/api/v1/update/{{target}}"};
  auto check = check_for_updates(unreachable);
  ASSERT_TRUE(check);
  EXPECT_EQ(Json(*check), none);
}

TEST_F(UpdateServiceTest, CheckWithoutAServiceOrWithAPlainHttpOneContactsNothing) {
  // A newer release is on offer, so the errors below cannot come from a lack of updates.
  offer("1.9.0");
  UpdaterContext unconfigured = context();
  // Having no endpoint is an error, in contrast to an endpoint that cannot be reached.
  unconfigured.settings.endpoints.clear();
  auto check = check_for_updates(unconfigured);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message(),
            "Failed to build updater: updates are not configured in this build");

  UpdaterContext outside_test_mode = context();
  // The endpoint is still the plain HTTP server on loopback; this flag is the one thing that
  // changes.
  outside_test_mode.settings.loopback_http_allowed = false;
  check = check_for_updates(outside_test_mode);
  ASSERT_FALSE(check);
  EXPECT_TRUE(check.error().message().starts_with(
      "Failed to build updater: the update service must be reached over https"))
      << check.error().message();
  // Covers both calls above: each is refused before any request goes out.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateServiceTest, InstallDownloadsWithProgressVerifiesSwitchesAndRestarts) {
  offer("1.9.0");
  const std::string body = testing::file_text(archive);
  // Pieces of 64 bytes make the archive arrive in several steps, which the event count below
  // depends on.
  serve_archive(body, {}, 64);

  Status installed = install_update(context(), events);
  ASSERT_TRUE(installed) << installed.error().message();

  EXPECT_EQ(testing::file_text(executable()), kNewApplication);
  EXPECT_EQ(
      std::filesystem::status(executable()).permissions() & std::filesystem::perms::owner_exec,
      std::filesystem::perms::owner_exec);
  // Neither the downloaded archive nor the replaced executable may remain in the folder.
  EXPECT_EQ(names_in(install), std::set<std::string>{"kendrivel"});
  EXPECT_EQ(restarts, std::vector<std::filesystem::path>{executable()});

  std::vector<Json> sent = events.payloads_of("update-install-progress");
  // Start, at least two download steps, "installing" and "complete". Stopping here on fewer also
  // keeps the indexes counted from the end in range.
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ(sent.front(), progress(0, nullptr, 0, "downloading"));
  EXPECT_EQ(sent.back(), progress(100, nullptr, 0, "complete"));
  EXPECT_EQ(sent[sent.size() - 2], progress(100, body.size(), body.size(), "installing"));
  uint64_t last = 0;
  // Skips the opening event and the last two, which are checked above, leaving the download steps.
  for (size_t i = 1; i + 2 < sent.size(); ++i) {
    EXPECT_EQ(sent[i]["phase"], "downloading");
    EXPECT_EQ(sent[i]["contentLength"], body.size());
    // Strictly greater, so a repeated event without new bytes fails too.
    EXPECT_GT(sent[i]["downloaded"].get<uint64_t>(), last);
    last = sent[i]["downloaded"].get<uint64_t>();
    // Integer division rounds down: 64 of 300 bytes would be 6400 / 300 = 21.
    EXPECT_EQ(sent[i]["progress"], last * 100 / body.size());
  }
  // The last download step has to report the whole body before "installing" follows.
  EXPECT_EQ(last, body.size());
  ServedRequest download = server.requests().back();
  EXPECT_EQ(download.header("Accept"), "application/octet-stream");
}

TEST_F(UpdateServiceTest, ProgressIsTheShareOfTheAnnouncedLengthAndZeroWithoutOne) {
  offer("1.9.0");
  // A body that is no release: the download's events come, then the signature refuses it.
  serve_archive(std::string(1000, 'x'), {}, 300);
  // The signature is checked once the body is complete, so a refused release still produces the
  // full series of download events.
  ASSERT_FALSE(install_update(context(), events));
  // The pieces are as the HTTP client hands them on (two of the server's may come as one).
  std::vector<Json> sent = events.payloads_of("update-install-progress");
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ(sent.front(), progress(0, nullptr, 0, "downloading"));
  uint64_t last = 0;
  for (size_t i = 1; i + 2 < sent.size(); ++i) {
    const uint64_t downloaded = sent[i]["downloaded"].get<uint64_t>();
    EXPECT_GT(downloaded, last);
    // The pieces end at 300, 600, 900 and 1000 bytes. Merged pieces skip some of these sums but
    // cannot produce others.
    EXPECT_EQ(downloaded % 300 == 0 || downloaded == 1000, true) << sent[i];
    // With 1000 bytes announced, the percentage is the byte count divided by 10: 300 bytes give
    // 30.
    EXPECT_EQ(sent[i], progress(downloaded / 10, 1000, downloaded, "downloading"));
    last = downloaded;
  }
  EXPECT_EQ(sent[sent.size() - 3], progress(100, 1000, 1000, "downloading"));
  EXPECT_EQ(sent[sent.size() - 2], progress(100, 1000, 1000, "installing"));
  // The error event starts again from zero and drops the length, although the download had reached
  // 100 percent.
  EXPECT_EQ(sent.back(), progress(0, nullptr, 0, "error"));

  // Without this, the events of the first install would be mixed into the checks of the second.
  events.clear();
  serve_archive(std::string(600, 'x'), {}, 300, /*close_after=*/true);
  ASSERT_FALSE(install_update(context(), events));
  sent = events.payloads_of("update-install-progress");
  ASSERT_GE(sent.size(), 3u);
  // The byte count is still reported when no length was announced; just the percentage stays at 0,
  // as there is nothing to divide by.
  EXPECT_EQ(sent[sent.size() - 2], progress(0, nullptr, 600, "installing"));
  for (const Json& payload : sent) {
    EXPECT_EQ(payload["progress"], 0) << payload;
    EXPECT_TRUE(payload["contentLength"].is_null()) << payload;
  }
}

TEST_F(UpdateServiceTest, RefusedInstallsLeaveTheInstallationAsItWas) {
  const std::string body = testing::file_text(archive);
  // Signed with the right key and holding a file of the right name, so the mismatch with the
  // served bytes is the sole reason to refuse it.
  const auto other = signer.make_archive("other.tar.gz", "kendrivel", "#!/bin/sh\necho evil\n");
  const std::string other_signature = signer.sign(other);
  // A second key pair in a folder of its own, apart from the fixture's keys.
  testing::ReleaseSigner stranger(temp / "stranger");
  const std::string stranger_signature = stranger.sign(archive);

  {
    SCOPED_TRACE("signature of another file");
    offer_manifest(
        testing::release_manifest("1.9.0", server.url("/kendrivel-1.9.0.tar.gz"), other_signature));
    expect_refused("Update install failed: the release's signature does not match");
    EXPECT_EQ(events.payloads_of("update-install-progress").back(),
              progress(0, nullptr, 0, "error"));
  }
  {
    SCOPED_TRACE("signed by another key");
    // The reverse of the case above: the signature fits the served bytes but comes from a key
    // other than the configured one, which has its own message.
    offer_manifest(testing::release_manifest("1.9.0", server.url("/kendrivel-1.9.0.tar.gz"),
                                             stranger_signature));
    expect_refused("Update install failed: the release is not signed with the update key");
  }
  {
    SCOPED_TRACE("truncated download");
    offer("1.9.0");
    // Announces the full length, sends half and closes, so the client can tell that the transfer
    // ended early.
    serve_archive(body.substr(0, body.size() / 2),
                  {{"Content-Length", std::to_string(body.size())}}, 0, /*close_after=*/true);
    // Checked by hand instead of through expect_refused, which compares the whole message; here
    // just its beginning is fixed.
    Status installed = install_update(context(), events);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().message().starts_with("Update install failed: GET "))
        << installed.error().message();
    EXPECT_EQ(testing::file_text(executable()), kOldApplication);
    EXPECT_EQ(names_in(install), std::set<std::string>{"kendrivel"});
    // Puts the complete archive back, since the route outlives this block.
    serve_archive(body);
  }
  {
    SCOPED_TRACE("not found");
    // The events of the cases above would otherwise be part of the exact list compared below.
    events.clear();
    offer_manifest(testing::release_manifest("1.9.0", server.url("/gone.tar.gz"), signature));
    expect_refused("Update install failed: `Download request failed with status: 404 Not Found`");
    EXPECT_EQ(events.payloads_of("update-install-progress"),
              (std::vector<Json>{progress(0, nullptr, 0, "downloading"),
                                 progress(0, nullptr, 0, "error")}));
  }
  // 1.8.2-rc.1 counts as a downgrade because a pre-release comes before its release.
  for (const char* version : {"1.8.2", "1.8.1", "1.8.2-rc.1"}) {
    SCOPED_TRACE(std::string("downgrade to ") + version);
    events.clear();
    offer(version);
    expect_refused("No update available");
    // The version is compared before the first progress event, so not even a "downloading" at 0 is
    // sent.
    EXPECT_TRUE(events.events().empty());
  }
  {
    SCOPED_TRACE("an archive holding more than the application");
    // This archive gets a valid signature below, so the refusal comes from looking at its
    // contents: the one entry does not have the application's name.
    const auto tarball = signer.make_archive("wrong-name.tar.gz", "kendrivel-helper", "x");
    server.route("GET", "/wrong-name.tar.gz", [tarball](const ServedRequest&) {
      return Reply{.body = testing::file_text(tarball)};
    });
    offer_manifest(
        testing::release_manifest("1.9.0", server.url("/wrong-name.tar.gz"), signer.sign(tarball)));
    expect_refused(
        "Update install failed: the release archive holds more than the application: "
        "kendrivel-helper");
  }
}

TEST_F(UpdateServiceTest, APackageManagedCopyIsReportedButNeverReplaced) {
  offer("1.9.0");
  UpdaterContext managed = context();
  // The location of the executable is what marks this copy as package-managed; the other settings
  // stay those of a normal installation.
  managed.settings.executable = "/usr/bin/kendrivel";
  auto check = check_for_updates(managed);
  ASSERT_TRUE(check);
  EXPECT_EQ(Json(*check)["minorUpdate"]["version"], "1.9.0");

  // Counted after the check, whose own request is expected. The equal count below shows that the
  // install is refused before it asks for the manifest.
  const size_t asked = server.requests().size();
  Status installed = install_update(managed, events);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(),
            "This installation belongs to the system's package manager, which updates it");
  EXPECT_EQ(server.requests().size(), asked);
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(restarts.empty());
}

TEST_F(UpdateServiceTest, OutsideTestModeAReleaseOverPlainHttpIsRefused) {
  testing::TempDir certificates_dir;
  const auto certificates = testing::make_test_certificates(certificates_dir.path());
  HttpServer tls(certificates);
  // Serves the manifest over TLS but points to the archive on the plain server, so the manifest's
  // address passes the https rule and the archive's does not. Capturing by reference works because
  // this server is a local and ends before the fixture's members.
  tls.route("GET", kManifestPath, [&](const ServedRequest&) {
    return Reply{
        .body = testing::release_manifest("1.9.0", server.url("/kendrivel-1.9.0.tar.gz"), signature)
                    .dump()};
  });
  // The client has to trust the test's certificate authority, or the TLS connection would fail
  // before the rule is reached. It must be replaced before context_for takes it.
  http =
      std::make_shared<net::CurlHttpClient>(net::ClientOptions{.ca_bundle = certificates.ca_cert});
  UpdaterContext secure = context_for(tls);
  secure.settings.loopback_http_allowed = false;

  Status installed = install_update(secure, events);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(),
            "Update install failed: the release must be reached over https: " +
                server.url("/kendrivel-1.9.0.tar.gz"));
  // The address is refused before any connection to it, not after the download.
  EXPECT_EQ(requests_to("/kendrivel-1.9.0.tar.gz"), 0u);
  EXPECT_EQ(testing::file_text(executable()), kOldApplication);
  EXPECT_EQ(names_in(install), std::set<std::string>{"kendrivel"});
}

}  // namespace
}  // namespace kendrivel::updater
