// The real executable against an update service of the test's own (127.0.0.1) with releases
// signed by Debian's minisign. Copied into an installation folder of the test's, it updates
// itself: the check offers the release, the install puts the new executable in place of the copy
// and the process restarts into it with its own arguments and environment. In Chromium, the
// window's update dialog, progress card and end-of-life bar follow a new major version.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/bridge_app.h"
#include "support/http_server.h"
#include "support/page_script.h"
#include "support/signed_releases.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using testing::Reply;
using testing::ServedRequest;

TEST(UpdateInstallTest, ANewerSignedReleaseIsInstalledBesideTheCopyAndRestartedInto) {
  testing::TempDir home;
  const std::filesystem::path install = home / "opt/kendrivel";
  std::filesystem::create_directories(install);
  const std::filesystem::path executable = install / "kendrivel";
  std::filesystem::copy_file(KENDRIVEL_EXECUTABLE, executable);

  // The new release reports its start, with its arguments, and ends.
  const std::string release_program =
      "#!/bin/sh\necho \"restarted $0 $*\" > \"$KENDRIVEL_TEST_RESTART_MARKER\"\n";
  testing::ReleaseSigner signer(home / "keys");
  const auto archive = signer.make_archive("kendrivel-1.9.0.tar.gz", "kendrivel", release_program);
  const std::string signature = signer.sign(archive);

  testing::HttpServer service;
  service.route("GET", "/api/v1/update/linux/x86_64/1.8.2", [&](const ServedRequest&) {
    return Reply{.body = testing::release_manifest("1.9.0", service.url("/kendrivel-1.9.0.tar.gz"),
                                                   signature, "Faster listings.",
                                                   "2026-03-01T10:20:30Z")
                             .dump()};
  });
  const std::string package = testing::file_text(archive);
  service.route("GET", "/kendrivel-1.9.0.tar.gz",
                [&](const ServedRequest&) { return Reply{.body = package, .piece_bytes = 4096}; });

  const std::filesystem::path marker = home / "restarted.txt";
  std::string base = service.url("/");
  base.pop_back();
  testing::BridgeApp app(executable.string(), home.path(),
                         {{"KENDRIVEL_E2E_UPDATE_ENDPOINT", base},
                          {"KENDRIVEL_E2E_UPDATER_PUBKEY", signer.public_key()},
                          {"KENDRIVEL_TEST_RESTART_MARKER", marker.string()}});

  Json check = app.result_of("check_for_updates", Json::object());
  EXPECT_EQ(check, (Json{{"currentVersion", "1.8.2"},
                         {"minorUpdate",
                          {{"version", "1.9.0"},
                           {"notes", "Faster listings."},
                           {"pubDate", "2026-03-01T10:20:30Z"}}},
                         {"majorUpdate", nullptr}}));

  // A successful install never answers: the process becomes the new release.
  std::thread call([&] {
    try {
      app.invoke("install_update", Json::object());
    } catch (const std::exception&) {
    }
  });
  std::optional<int> code = app.process().wait(std::chrono::seconds(60));
  call.join();
  ASSERT_EQ(code, 0) << app.process().stderr_text();

  EXPECT_EQ(testing::file_text(marker), "restarted " + executable.string() + " \n");
  EXPECT_EQ(testing::file_text(executable), release_program);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(install)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"kendrivel"});
}

TEST(UpdateDialogInChromium, AMajorVersionsDialogProgressFailureAndEndOfLifeBar) {
  testing::TempDir home;
  testing::ReleaseSigner signer(home / "keys");
  // The download is not the file that was signed: its signature check fails after the download.
  const auto signed_file = signer.make_archive("signed.tar.gz", "kendrivel", "#!/bin/sh\n");
  const std::string signature = signer.sign(signed_file);
  std::string package(400 * 1024, '\0');
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7919 % 251);

  testing::HttpServer service;
  service.route("GET", "/api/v1/update/linux/x86_64/1.8.2", [&](const ServedRequest&) {
    return Reply{.body = testing::release_manifest("2.0.0", service.url("/kendrivel-2.0.0.tar.gz"),
                                                   signature, "A new look.\nFaster search.")
                             .dump()};
  });
  service.route("GET", "/kendrivel-2.0.0.tar.gz", [&](const ServedRequest&) {
    return Reply{
        .body = package, .piece_bytes = 16 * 1024, .piece_interval = std::chrono::milliseconds(80)};
  });
  std::string base = service.url("/");
  base.pop_back();
  testing::BridgeApp app(KENDRIVEL_EXECUTABLE, home.path(),
                         {{"KENDRIVEL_E2E_UPDATE_ENDPOINT", base},
                          {"KENDRIVEL_E2E_UPDATER_PUBKEY", signer.public_key()}});
  testing::run_page_script("updates_page.mjs", app.origin(), app.token());
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
