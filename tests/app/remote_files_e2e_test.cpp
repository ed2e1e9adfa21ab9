// Opening, revealing and previewing the files of every kind of source in Debian's Chromium
// (playwright-core), against the real executable in test mode: a local folder, Apache's
// WebDAV, s3rver behind its signature-checking proxy, and OneDrive and Dropbox accounts on the
// fake services. The default application of a private desktop database records what it is
// handed, so that an opened file is checked to hold the server's bytes; a file changed on its
// server and synchronised is previewed with its new content.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "net/curl_http_client.h"
#include "network/s3_connector.h"
#include "support/archive_fixtures.h"
#include "support/cloud_app.h"
#include "support/desktop_peers.h"
#include "support/http_server.h"
#include "support/page_script.h"
#include "support/s3_servers.h"
#include "support/temp_dir.h"
#include "support/webdav_servers.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CloudApp;
using testing::Reply;
using testing::ServedRequest;

class RemoteFilesInChromium : public testing::CloudAppTest {
 protected:
  void put_into_s3(const std::string& key, const std::string& text) {
    network::S3Connector s3({std::make_shared<net::CurlHttpClient>(net::ClientOptions{}),
                             std::make_shared<net::CurlHttpClient>(net::ClientOptions{})});
    const network::ConnectorSettings settings{std::nullopt, s3_.source_config("media"),
                                              testing::S3Server::source_secrets()};
    const fs::path body = work_.path() / "s3-body";
    testing::write_file(body, text);
    auto put = s3.upload(settings, body, key);
    ASSERT_TRUE(put) << put.error().message();
  }

  // Adds the S3 source through the bridge and waits for its first synchronisation to end.
  void add_bucket() {
    const Json added =
        cloud_.result_of("add_network_source", {{"protocol", "s3"},
                                                {"config", s3_.source_config("media")},
                                                {"secrets", testing::S3Server::source_secrets()},
                                                {"name", "Bucket"}});
    ASSERT_EQ(added["type"], "success") << added.dump();
    const int64_t id = added["source"]["id"];
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
      for (const Json& source : cloud_.result_of("list_sources", Json::object())) {
        if (source["id"] == id && source.value("syncStatus", "") == "idle") return;
      }
    }
    FAIL() << "the bucket was never synchronised";
  }

  std::string zip_of(const std::string& member, const std::string& text) {
    const fs::path zip = work_.path() / "zips" / (member + ".zip");
    fs::create_directories(zip.parent_path());
    testing::write_crafted_zip(zip, {testing::crafted(member, text)});
    return testing::read_file(zip);
  }

  testing::TempDir work_;
  testing::ApacheWebDav dav_;
  testing::S3Server s3_{{"media"}};
  testing::HttpServer control_;
};

TEST_F(RemoteFilesInChromium, OpensRevealsAndPreviewsEveryKindAsItIsNow) {
  const fs::path desk = work_.path() / "Desk";
  testing::write_file(desk / "notes.txt", "local notes");
  testing::write_file(desk / "bundle.zip", zip_of("top.txt", "top of the local bundle"));
  testing::write_file(dav_.data() / "Previews" / "notes what?.txt", "webdav notes");
  testing::write_file(dav_.data() / "bundle.zip", zip_of("top.txt", "top of the webdav bundle"));
  dav_.share_data();
  put_into_s3("/notes.txt", "s3 notes");

  auto& graph = cloud_.graph();
  const std::string onedrive_notes =
      graph.add_file("/", "notes.txt", "onedrive notes", "text/plain");
  cloud_.add_file(cloud_.onedrive_source(), "/notes.txt", onedrive_notes,
                  std::string("onedrive notes").size());
  cloud_.dropbox().add_file("/notes.txt", "dropbox notes");
  cloud_.add_file(cloud_.dropbox_source(), "/notes.txt", "/notes.txt",
                  std::string("dropbox notes").size());
  cloud_.add_webdav_source("NAS", dav_);

  // The script asks for changes on the servers it cannot reach itself.
  control_.route("POST", "/onedrive", [&](const ServedRequest& request) {
    graph.edit_file(onedrive_notes, request.body);
    return Reply{.status = 204};
  });
  control_.route("POST", "/s3", [&](const ServedRequest& request) {
    put_into_s3("/notes.txt", request.body);
    return Reply{.status = 204};
  });

  const testing::RecordingHandler opener(work_.path() / "desktop", {"text/plain"});
  cloud_.add_env(opener.env());
  cloud_.start(KENDRIVEL_EXECUTABLE);
  add_bucket();

  const fs::path shots = fs::current_path() / "remote_files_shots";
  fs::remove_all(shots);
  fs::create_directories(shots);
  EXPECT_TRUE(testing::run_page_script("remote_files_page.mjs", cloud_.app().origin(),
                                       cloud_.app().token(),
                                       {desk.string(), dav_.data().string(), control_.url(""),
                                        (work_.path() / "desktop").string(), shots.string()}));
  EXPECT_EQ(cloud_.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
