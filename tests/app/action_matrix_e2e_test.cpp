// Every action that the rows' menus, keys and double-click offer, on every kind of row, in
// Debian's Chromium against the real executable in test mode: a local folder with a zip, a
// OneDrive and a Dropbox account on their fakes, an Apache WebDAV server and an S3 store
// (s3rver behind its signature-checking proxy). One app and one set of servers serve the whole
// table; the default application and the mail program are recorders of the test's own desktop
// database, the file manager a stand-in on the keyring's bus. The page script prints the table
// of kind x action with each outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "net/curl_http_client.h"
#include "network/s3_connector.h"
#include "support/archive_fixtures.h"
#include "support/cloud_app.h"
#include "support/desktop_peers.h"
#include "support/page_script.h"
#include "support/process.h"
#include "support/s3_servers.h"
#include "support/temp_dir.h"
#include "support/webdav_servers.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The files every source starts with, by path below its root, each with a text that names its
// source so that a copy read back shows where it came from; "<kind>.txt" tells the sources apart.
std::vector<std::pair<std::string, std::string>> text_files(const std::string& kind) {
  std::vector<std::pair<std::string, std::string>> files{{kind + ".txt", "here is " + kind}};
  for (const char* name : {"notes.txt", "share-me.txt", "change-me.txt", "copy-me.txt",
                           "cut-me.txt", "rename-me.txt", "gone.txt", "batch one.txt",
                           "batch two.txt", "tag-me.txt", "label-me.txt", "Docs/inside.txt",
                           "Old/old.txt", "Doomed/doomed.txt", "Moving/moving.txt"}) {
    files.emplace_back(name, fmt::format("{} of {}", name, kind));
  }
  return files;
}

// A small picture and a one-page PDF, written by real writers (zlib's PNG by Python, ReportLab).
void write_picture_and_pdf(const fs::path& folder) {
  testing::ChildProcess writer(
      {"/usr/bin/python3", "-c",
       "import struct, sys, zlib\n"
       "from reportlab.pdfgen import canvas\n"
       "def chunk(kind, data):\n"
       "    body = kind + data\n"
       "    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))\n"
       "w, h = 40, 30\n"
       "rows = b''.join(b'\\0' + b'\\xd0\\x30\\x30' * w for _ in range(h))\n"
       "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))"
       " + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')\n"
       "open(sys.argv[1] + '/photo.png', 'wb').write(png)\n"
       "c = canvas.Canvas(sys.argv[1] + '/paper.pdf')\n"
       "c.drawString(72, 720, 'A paper on the server')\n"
       "c.showPage()\n"
       "c.save()\n",
       folder.string()});
  ASSERT_EQ(writer.wait(60s), 0) << writer.stderr_text();
}

void write_tree(const fs::path& root, const std::string& kind, bool with_archive) {
  for (const auto& [name, text] : text_files(kind)) testing::write_file(root / name, text);
  if (with_archive) {
    testing::write_crafted_zip(root / "bundle.zip",
                               {testing::crafted("top.txt", "top of the zip on " + kind),
                                testing::crafted("inner/deep.txt", "deep")});
  }
}

class ActionMatrixInChromium : public testing::CloudAppTest {
 protected:
  void put_into_s3(const std::string& key, const std::string& content) {
    network::S3Connector s3({std::make_shared<net::CurlHttpClient>(net::ClientOptions{}),
                             std::make_shared<net::CurlHttpClient>(net::ClientOptions{})});
    const network::ConnectorSettings settings{std::nullopt, s3_.source_config("media"),
                                              testing::S3Server::source_secrets()};
    const fs::path body = work_.path() / "s3-body";
    testing::write_file(body, content);
    auto put = s3.upload(settings, body, "/" + key);
    ASSERT_TRUE(put) << key << ": " << put.error().message();
  }

  testing::TempDir work_;
  testing::ApacheWebDav dav_;
  testing::S3Server s3_{{"media"}};
};

TEST_F(ActionMatrixInChromium, EveryActionOnEveryKindOfRow) {
  const fs::path home = work_.path() / "Home";
  write_tree(home, "Home", true);
  write_tree(dav_.data(), "NAS", true);
  write_picture_and_pdf(dav_.data());
  dav_.share_data();

  const fs::path staged = work_.path() / "staged";
  write_tree(staged, "Bucket", true);
  write_picture_and_pdf(staged);
  for (const auto& entry : fs::recursive_directory_iterator(staged)) {
    if (!entry.is_regular_file()) continue;
    put_into_s3(fs::relative(entry.path(), staged).generic_string(),
                testing::read_file(entry.path()));
  }

  auto& graph = cloud_.graph();
  auto& dropbox = cloud_.dropbox();
  for (const auto& [name, text] : text_files("OneDrive")) {
    const fs::path path = "/" + name;
    const std::string parent = path.parent_path().generic_string();
    if (parent != "/" && !graph.item_at(parent)) graph.add_folder("/", parent.substr(1));
    graph.add_file(parent, path.filename().string(), text, "text/plain");
  }
  for (const auto& [name, text] : text_files("Dropbox")) dropbox.add_file("/" + name, text);

  const fs::path desktop = work_.path() / "desktop";
  const testing::RecordingHandler opener(
      desktop,
      {"text/plain", "image/png", "application/pdf", "x-scheme-handler/mailto",
       "x-scheme-handler/https"},
      "%u");
  const testing::FileManagerBus file_manager(work_.path() / "shown.txt", true,
                                             keyring_->bus_address());
  cloud_.add_env(opener.env());
  cloud_.start(KENDRIVEL_EXECUTABLE);

  const Json network = {
      {"webdav",
       {{"config", {{"server_url", dav_.url()}, {"username", dav_.user()}, {"allow_insecure", true}}},
        {"secrets", {{"password", dav_.password()}}}}},
      {"s3", {{"config", s3_.source_config("media")}, {"secrets", testing::S3Server::source_secrets()}}},
      {"s3Endpoint", s3_.endpoint_url()},
      {"s3Region", s3_.region()},
      {"s3Key", testing::S3Server::kAccessKeyId},
      {"s3Secret", testing::S3Server::kSecretAccessKey},
      {"graph", graph.base_url()},
      {"dropbox", dropbox.api_base()},
      {"cloudToken", std::string(testing::CloudApp::kToken)},
  };
  testing::run_page_script("action_matrix_page.mjs", cloud_.app().origin(), cloud_.app().token(),
                           {home.string(), dav_.data().string(), (desktop / "opened.txt").string(),
                            (work_.path() / "shown.txt").string(), network.dump()},
                           1500s);
  EXPECT_EQ(cloud_.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
