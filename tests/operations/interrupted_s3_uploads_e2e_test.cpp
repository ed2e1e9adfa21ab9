// A local folder moved into an S3 bucket (s3rver behind its signature-checking proxy, started
// here), in the real executable through its end-to-end bridge, killed with SIGKILL at a few
// fixed moments of the upload. After each kill the executable starts again and the S3 source is
// synchronised; then every file is found whole at its source or its destination, no object holds
// anything but a whole file, the catalogue lists exactly what the folder and the bucket hold,
// and the private temporary folder is empty.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/curl_http_client.h"
#include "network/s3_connector.h"
#include "support/bridge_app.h"
#include "support/file_contents.h"
#include "support/kill_trials.h"
#include "support/named_tree.h"
#include "support/s3_servers.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BridgeApp;
using testing::Contents;
using testing::read_bytes;
using testing::TempDir;

// A dozen files of random bytes, three of them a few MB, so that a cut object cannot pass for
// whole and the upload takes long enough to be killed in the middle.
Contents album_files() {
  std::mt19937 random(59);
  std::uniform_int_distribution<int> byte(0, 255);
  Contents files;
  for (int i = 0; i < 12; ++i) {
    std::string bytes(i % 4 == 0 ? 3 * 1024 * 1024 + i : 20 * 1024 + i, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(random));
    files[(i % 2 == 0 ? "" : "disc 2/") + std::to_string(i) + ".bin"] = std::move(bytes);
  }
  return files;
}

class InterruptedS3Uploads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = new testing::PrivateSecretService(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  // One trial's world: its own home, local folder and prefix of the bucket.
  struct Trial {
    TempDir home;
    TempDir local;
    std::string prefix;
    int64_t local_id = 0;
    int64_t s3_id = 0;

    fs::path album() const { return local.path() / "album"; }
    fs::path catalogue() const { return home.path() / "catalogue"; }
    fs::path private_temp() const { return home.path() / "cache" / "com.kendrivel" / "tmp"; }
  };

  BridgeApp start(const Trial& trial) const {
    return BridgeApp(KENDRIVEL_EXECUTABLE, trial.home.path(),
                     {{"DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address()},
                      {"KENDRIVEL_DATA_DIR", trial.catalogue().string()}});
  }

  static Json source_row(BridgeApp& app, int64_t id) {
    for (const Json& source : app.result_of("list_sources", Json::object())) {
      if (source["id"] == id) return source;
    }
    return Json::object();
  }

  // A full synchronisation of the S3 source, to its end.
  static bool synchronised(BridgeApp& app, int64_t id) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline &&
         source_row(app, id).value("syncStatus", "") == "syncing";
         std::this_thread::sleep_for(100ms)) {
    }
    (void)app.result_of("force_full_resync", {{"id", id}});
    Json last;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
      last = source_row(app, id);
      if (last.value("syncStatus", "") == "idle") return true;
      if (last.value("syncStatus", "") == "error") break;
    }
    ADD_FAILURE() << "the S3 source did not synchronise: " << last.dump();
    return false;
  }

  // Writes the folder, adds both sources and waits until each is catalogued.
  void prepare(Trial& trial, const std::string& prefix) {
    trial.prefix = prefix;
    testing::write_files(trial.album(), album_);
    BridgeApp app = start(trial);
    const Json local = app.result_of("add_local_source", {{"path", trial.local.path().string()}});
    ASSERT_EQ(local["type"], "success") << local.dump();
    trial.local_id = local["source"]["id"];
    const Json added =
        app.result_of("add_network_source", {{"protocol", "s3"},
                                             {"config", s3_.source_config("bucket", prefix)},
                                             {"secrets", testing::S3Server::source_secrets()}});
    ASSERT_EQ(added["type"], "success") << added.dump();
    trial.s3_id = added["source"]["id"];
    ASSERT_TRUE(synchronised(app, trial.s3_id));
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline &&
         app.result_of("get_files", {{"sourceId", trial.local_id}, {"limit", 1000}, {"offset", 0}})
                 .size() < album_.size();
         std::this_thread::sleep_for(50ms)) {
    }
    ASSERT_EQ(app.stop(), 0);
  }

  Json move_arguments(const Trial& trial) const {
    return {{"folderPath", trial.album().string()},
            {"sourceId", trial.local_id},
            {"destination", {{"type", "network"}, {"sourceId", trial.s3_id}, {"folderPath", "/"}}},
            {"isCloud", false},
            {"cloudFolderId", nullptr},
            {"conflictResolutions", nullptr}};
  }

  // Sends the move, kills the process `kill_after` later (or waits for the reply), starts again
  // and synchronises the S3 source. Answers how long the move ran.
  std::chrono::milliseconds run(Trial& trial, std::optional<std::chrono::milliseconds> kill_after) {
    std::chrono::milliseconds took{0};
    {
      BridgeApp app = start(trial);
      const auto sent = std::chrono::steady_clock::now();
      Json reply;
      std::thread call([&] {
        try {
          reply = app.invoke("move_folder_to", move_arguments(trial));
        } catch (const std::exception&) {
          // The connection dies with the process.
        }
      });
      if (kill_after) {
        std::this_thread::sleep_for(*kill_after);
        testing::kill_app_group(app.process().pid());
      }
      call.join();
      took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - sent);
      if (kill_after) {
        EXPECT_TRUE(app.process().wait(10s).has_value());
      } else {
        EXPECT_EQ(reply["result"]["type"], "success") << reply.dump();
        EXPECT_EQ(app.stop(), 0);
      }
    }
    BridgeApp app = start(trial);
    EXPECT_TRUE(synchronised(app, trial.s3_id));
    EXPECT_EQ(app.stop(), 0);
    return took;
  }

  // The bucket's objects below the trial's prefix, by path, with their bytes.
  Contents bucket_files(const Trial& trial) {
    network::S3Connector s3({std::make_shared<net::CurlHttpClient>(net::ClientOptions{}),
                             std::make_shared<net::CurlHttpClient>(net::ClientOptions{})});
    const network::ConnectorSettings settings{std::nullopt,
                                              s3_.source_config("bucket", trial.prefix),
                                              testing::S3Server::source_secrets()};
    Contents files;
    std::vector<std::string> folders{"/"};
    while (!folders.empty()) {
      const std::string folder = folders.back();
      folders.pop_back();
      auto children = s3.list_children(settings, folder);
      if (!children) {
        ADD_FAILURE() << children.error().message();
        return files;
      }
      for (const network::RemoteEntry& entry : *children) {
        if (entry.is_dir) {
          folders.push_back(entry.path);
          continue;
        }
        auto copy = s3.download(settings, entry.path, scratch_.path());
        if (!copy) {
          ADD_FAILURE() << copy.error().message();
          continue;
        }
        files[entry.path] = read_bytes(*copy).value_or("");
        fs::remove(*copy);
      }
    }
    return files;
  }

  // Each file whole at the folder or in the bucket, nothing but whole at either, the catalogue
  // as the two hold them, and nothing left in the private temporary folder.
  void check(Trial& trial) {
    const Contents in_bucket = bucket_files(trial);
    for (const auto& [name, bytes] : album_) {
      const auto at_source = read_bytes(trial.album() / name);
      const auto found = in_bucket.find("/album/" + name);
      const bool at_target = found != in_bucket.end();
      EXPECT_TRUE(at_source == bytes || (at_target && found->second == bytes))
          << name << " is not whole anywhere";
      EXPECT_TRUE(!at_source || at_source == bytes) << name << " at the source differs";
      EXPECT_TRUE(!at_target || found->second == bytes) << name << " in the bucket differs";
    }
    for (const auto& [path, bytes] : in_bucket) {
      EXPECT_TRUE(path.starts_with("/album/") && album_.contains(path.substr(7)))
          << path << " is no file of the folder";
    }
    const fs::path db = trial.catalogue() / "kendrivel.db";
    std::map<std::string, int64_t> catalogued;
    for (const std::string& row : testing::sqlite3_rows(
             db, fmt::format("SELECT size, path FROM files WHERE source_id = {}", trial.s3_id))) {
      const size_t bar = row.find('|');
      catalogued[row.substr(bar + 1)] = std::stoll(row.substr(0, bar));
    }
    std::map<std::string, int64_t> expected;
    for (const auto& [path, bytes] : in_bucket) {
      expected[path] = static_cast<int64_t>(bytes.size());
    }
    EXPECT_EQ(catalogued, expected) << "the catalogue of the S3 source";
    const auto local_rows = testing::sqlite3_rows(
        db,
        fmt::format("SELECT path FROM files WHERE source_id = {} ORDER BY path", trial.local_id));
    std::vector<std::string> on_disk;
    for (const auto& [path, size] :
         testing::disk_listing(trial.local.path(), trial.local.path().string() + "/").files) {
      on_disk.push_back(path);
    }
    EXPECT_EQ(local_rows, on_disk) << "the catalogue of the local source";
    std::vector<std::string> left;
    std::error_code ec;
    for (fs::directory_iterator it(trial.private_temp(), ec), end; !ec && it != end;
         it.increment(ec)) {
      left.push_back(it->path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "the private temporary folder";
  }

  static testing::PrivateSecretService* keyring_;
  const Contents album_ = album_files();
  TempDir scratch_;
  testing::S3Server s3_{{"bucket"}};
};

testing::PrivateSecretService* InterruptedS3Uploads::keyring_ = nullptr;

TEST_F(InterruptedS3Uploads, KilledUploadsLoseNothingAndLeaveNothing) {
  std::chrono::milliseconds took{0};
  {
    SCOPED_TRACE("uninterrupted");
    Trial trial;
    ASSERT_NO_FATAL_FAILURE(prepare(trial, "whole"));
    took = run(trial, std::nullopt);
    check(trial);
    EXPECT_FALSE(fs::exists(trial.album()));
  }
  // Early in the first file, among the small ones, and near the end.
  for (const int percent : {10, 45, 85}) {
    const auto delay = took * percent / 100;
    SCOPED_TRACE(::testing::Message() << "killed " << delay.count() << " ms of " << took.count()
                                      << " ms after sending the move");
    Trial trial;
    ASSERT_NO_FATAL_FAILURE(prepare(trial, fmt::format("killed-{}", percent)));
    run(trial, delay);
    check(trial);
  }
}

}  // namespace
}  // namespace kendrivel
