// Folder moves between a local source and a WebDAV source (Apache mod_dav started here) killed
// with SIGKILL at random moments, in the real executable through its end-to-end bridge: a local
// folder moved into a folder of the server, and a folder of the server moved into the local
// source. After each kill the executable starts again and the network source is synchronised;
// then every file is found whole at its source or its destination, no file under its own name
// holds anything but its whole bytes, the catalogue lists exactly what the disk and the server
// hold, and what the killed move left outside them is gone after the next start: no staging
// folder in the local source, no staging folder or partial download in the private temporary
// folder, no temporary upload name on the server and no upload still recorded as pending.
// KENDRIVEL_KILL_TRIALS sets the trials in all (20 unless set, half for each direction) and
// KENDRIVEL_KILL_SEED the seed.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/bridge_app.h"
#include "support/file_contents.h"
#include "support/kill_trials.h"
#include "support/named_tree.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "support/webdav_servers.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BridgeApp;
using testing::Contents;
using testing::disk_listing;
using testing::Listing;
using testing::read_bytes;
using testing::TempDir;
using testing::write_files;

// A few dozen files over two levels, most small and every ninth a few MB, of random bytes so
// that a cut or mixed-up copy cannot pass for whole.
Contents album_files(std::mt19937& random) {
  std::uniform_int_distribution<size_t> small(0, 64 * 1024);
  std::uniform_int_distribution<size_t> large(2 * 1024 * 1024, 4 * 1024 * 1024);
  std::uniform_int_distribution<int> byte(0, 255);
  Contents files;
  for (int i = 0; i < 36; ++i) {
    std::string bytes(i % 9 == 0 ? large(random) : small(random), '\0');
    for (char& c : bytes) c = static_cast<char>(byte(random));
    files[(i % 2 == 0 ? "" : "disc 2/") + std::to_string(i) + ".bin"] = std::move(bytes);
  }
  return files;
}

// Staging folders left directly in a folder.
std::vector<std::string> staging_left(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().native().starts_with(".kendrivel-")) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// Temporary upload names anywhere below the server's folder.
std::vector<std::string> uploads_left(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().native().ends_with(".kendrivel-tmp")) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

// What a folder holds directly: the private temporary folder holds nothing while no transfer
// runs.
std::vector<std::string> entries_in(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    found.push_back(it->path().filename().string());
  }
  return found;
}

bool any_starts_with(const std::vector<std::string>& names, std::string_view prefix) {
  return std::ranges::any_of(names,
                             [&](const std::string& name) { return name.starts_with(prefix); });
}

class InterruptedNetworkFolderMoves : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = new testing::PrivateSecretService(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  void SetUp() override {
    random_.seed(seed_);
    album_ = album_files(random_);
    records_ = album_files(random_);
    write_files(pristine_.path() / "local" / "album", album_);
    testing::write_file(pristine_.path() / "local" / "stays.txt", "left where it was");
    write_files(pristine_.path() / "server" / "shelf" / "records", records_);
    testing::write_file(pristine_.path() / "server" / "inbox" / "kept.txt", "already there");
    restore_disks();

    BridgeApp app = start();
    const Json local = app.result_of("add_local_source", {{"path", local_root().string()}});
    ASSERT_EQ(local["type"], "success") << local.dump();
    local_id_ = local["source"]["id"];
    const Json added = app.result_of(
        "add_network_source",
        {{"protocol", "webdav"},
         {"config",
          {{"server_url", dav_.url()}, {"username", dav_.user()}, {"allow_insecure", true}}},
         {"secrets", {{"password", dav_.password()}}}});
    ASSERT_EQ(added["type"], "success") << added.dump();
    dav_id_ = added["source"]["id"];
    ASSERT_TRUE(synchronised(app));
    wait_for_local_rows(app);
    ASSERT_EQ(app.stop(), 0);
    fs::copy(catalogue(), pristine_.path() / "catalogue", fs::copy_options::recursive);
    check_catalogue();
  }

  fs::path local_root() const { return local_.path() / "library"; }
  fs::path catalogue() const { return home_.path() / "catalogue"; }
  // Without a runtime folder, as the test mode runs, the private temporary folder is in the
  // cache folder.
  fs::path private_temp() const { return home_.path() / "cache" / "com.kendrivel" / "tmp"; }

  BridgeApp start() {
    return BridgeApp(KENDRIVEL_EXECUTABLE, home_.path(),
                     {{"DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address()},
                      {"KENDRIVEL_DATA_DIR", catalogue().string()}});
  }

  void restore_disks() {
    fs::remove_all(local_root());
    fs::copy(pristine_.path() / "local", local_root(), fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(dav_.data())) fs::remove_all(entry.path());
    fs::copy(pristine_.path() / "server", dav_.data(), fs::copy_options::recursive);
    dav_.share_data();
  }

  void restore_catalogue() {
    fs::remove_all(catalogue());
    fs::copy(pristine_.path() / "catalogue", catalogue(), fs::copy_options::recursive);
  }

  // The network source's row as the app lists it.
  Json network_source(BridgeApp& app) {
    for (const Json& source : app.result_of("list_sources", Json::object())) {
      if (source["id"] == dav_id_) return source;
    }
    return Json::object();
  }

  // Waits while the network source is marked as syncing; answers whether it stopped.
  bool settled(BridgeApp& app, std::chrono::seconds limit) {
    for (auto deadline = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
      if (network_source(app).value("syncStatus", "") != "syncing") return true;
    }
    return false;
  }

  // A full synchronisation of the network source, to its end.
  bool synchronised(BridgeApp& app) {
    // A run the start began ends by itself; a mark that a killed run left stays, as test mode
    // has no scheduler to set stale runs back at start, and cancelling clears it.
    if (!settled(app, 2s)) {
      (void)app.result_of("cancel_sync", {{"id", dav_id_}});
      EXPECT_TRUE(settled(app, 10s)) << network_source(app).dump();
    }
    const Json resync = app.result_of("force_full_resync", {{"id", dav_id_}});
    Json last = resync;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
      last = network_source(app);
      if (last.value("syncStatus", "") == "idle") return true;
      if (last.value("syncStatus", "") == "error") break;
    }
    ADD_FAILURE() << "the network source did not synchronise: " << last.dump();
    return false;
  }

  void wait_for_local_rows(BridgeApp& app) {
    const size_t expected = disk_listing(local_root(), local_root().string() + "/").files.size();
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      const Json rows =
          app.result_of("get_files", {{"sourceId", local_id_}, {"limit", 100000}, {"offset", 0}});
      if (rows.size() == expected) return;
    }
    ADD_FAILURE() << "the local source was not indexed";
  }

  Listing catalogue_rows(int64_t source_id, const std::string& root) const {
    const fs::path db = catalogue() / "kendrivel.db";
    Listing rows;
    for (const std::string& row : testing::sqlite3_rows(
             db, fmt::format("SELECT size, path FROM files WHERE source_id = {} AND "
                             "archive_id IS NULL",
                             source_id))) {
      const size_t bar = row.find('|');
      rows.files[row.substr(bar + 1)] = std::stoll(row.substr(0, bar));
    }
    for (const std::string& path : testing::sqlite3_rows(
             db, fmt::format("SELECT path FROM folders WHERE source_id = {}", source_id))) {
      if (path != root) rows.folders.insert(path);
    }
    return rows;
  }

  void check_catalogue() const {
    const fs::path db = catalogue() / "kendrivel.db";
    EXPECT_EQ(testing::sqlite3_rows(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(catalogue_rows(local_id_, local_root().string()),
              disk_listing(local_root(), local_root().string() + "/"))
        << "the catalogue of the local source";
    EXPECT_EQ(catalogue_rows(dav_id_, "/"), disk_listing(dav_.data(), "/"))
        << "the catalogue of the WebDAV source";
    EXPECT_EQ(staging_left(local_root()), std::vector<std::string>{});
    EXPECT_EQ(uploads_left(dav_.data()), std::vector<std::string>{});
    EXPECT_EQ(testing::sqlite3_rows(db, "SELECT path FROM pending_uploads"),
              std::vector<std::string>{});
  }

  // Each file whole at one of its two places at least, and nothing but whole at either.
  static void check_files(const Contents& files, const fs::path& from, const fs::path& to) {
    for (const auto& [name, bytes] : files) {
      const auto at_source = read_bytes(from / name);
      const auto at_target = read_bytes(to / name);
      EXPECT_TRUE(at_source == bytes || at_target == bytes) << name << " is not whole anywhere";
      EXPECT_TRUE(!at_source || at_source == bytes) << name << " at the source differs";
      EXPECT_TRUE(!at_target || at_target == bytes) << name << " at the destination differs";
    }
  }

  void check_all_files() const {
    check_files(album_, local_root() / "album", dav_.data() / "inbox" / "album");
    check_files(records_, dav_.data() / "shelf" / "records", local_root() / "records");
    EXPECT_EQ(read_bytes(local_root() / "stays.txt"), "left where it was");
    EXPECT_EQ(read_bytes(dav_.data() / "inbox" / "kept.txt"), "already there");
  }

  struct Move {
    std::string name;
    Json arguments;
    std::chrono::milliseconds took{0};
  };

  Move local_to_server() const {
    return {
        "local folder into the server",
        {{"folderPath", (local_root() / "album").string()},
         {"sourceId", local_id_},
         {"destination", {{"type", "network"}, {"sourceId", dav_id_}, {"folderPath", "/inbox"}}},
         {"isCloud", false},
         {"cloudFolderId", nullptr},
         {"conflictResolutions", nullptr}}};
  }

  Move server_to_local() const {
    return {"server folder into the local source",
            {{"folderPath", "/shelf/records"},
             {"sourceId", dav_id_},
             {"destination", {{"type", "local"}, {"path", local_root().string()}}},
             {"isCloud", false},
             {"cloudFolderId", nullptr},
             {"conflictResolutions", nullptr}}};
  }

  // Starts from the first disks and catalogue, sends the move and, when `kill` is set, kills
  // the process at the moment it names; otherwise waits for the reply. Then starts again and
  // synchronises the network source, once `inspect` has seen what the kill left. Answers how
  // long the move ran.
  struct Kill {
    std::optional<std::chrono::milliseconds> after;
    std::function<bool()> when;  // polled until it holds
  };
  std::chrono::milliseconds run(const Move& move, std::optional<Kill> kill,
                                const std::function<void()>& inspect = {}) {
    restore_disks();
    restore_catalogue();
    std::chrono::milliseconds took{0};
    {
      BridgeApp app = start();
      const auto sent = std::chrono::steady_clock::now();
      Json reply;
      std::thread call([&] {
        try {
          reply = app.invoke("move_folder_to", move.arguments);
        } catch (const std::exception&) {
          // The connection dies with the process.
        }
      });
      if (kill && kill->after) std::this_thread::sleep_for(*kill->after);
      if (kill && kill->when) {
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             !kill->when() && std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(100us)) {
        }
      }
      if (kill) testing::kill_app_group(app.process().pid());
      call.join();
      took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - sent);
      if (kill) {
        EXPECT_TRUE(app.process().wait(10s).has_value());
      } else {
        EXPECT_EQ(reply["result"]["type"], "success") << move.name << ": " << reply.dump();
        EXPECT_EQ(app.stop(), 0);
      }
    }
    if (inspect) inspect();
    BridgeApp app = start();
    EXPECT_TRUE(synchronised(app)) << move.name;
    EXPECT_EQ(app.stop(), 0);
    return took;
  }

  static testing::PrivateSecretService* keyring_;
  const unsigned seed_ = testing::kill_seed();
  std::mt19937 random_;
  TempDir home_;
  TempDir local_;
  TempDir pristine_;
  testing::ApacheWebDav dav_;
  Contents album_;
  Contents records_;
  int64_t local_id_ = 0;
  int64_t dav_id_ = 0;
};

testing::PrivateSecretService* InterruptedNetworkFolderMoves::keyring_ = nullptr;

TEST_F(InterruptedNetworkFolderMoves, KilledMovesLoseNothingOnEitherSide) {
  std::vector<Move> moves{local_to_server(), server_to_local()};
  for (Move& move : moves) {
    SCOPED_TRACE(move.name + ", uninterrupted");
    move.took = run(move, std::nullopt);
    check_all_files();
    check_catalogue();
  }
  const auto started = std::chrono::steady_clock::now();
  for (int trial = 0; trial < testing::kill_trials(); ++trial) {
    const Move& move = moves[trial % moves.size()];
    const auto delay = std::chrono::milliseconds(
        std::uniform_int_distribution<int64_t>(0, move.took.count())(random_));
    SCOPED_TRACE(::testing::Message() << move.name << ": seed " << seed_ << ", trial " << trial
                                      << ", killed " << delay.count() << " ms after sending it");
    run(move, Kill{delay, {}});
    check_all_files();
    check_catalogue();
  }
  std::cout << "moves took " << moves[0].took.count() << " and " << moves[1].took.count() << " ms; "
            << testing::kill_trials() << " killed trials took "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                started)
                   .count()
            << " s (seed " << seed_ << ")\n";
}

// Kills at the moments that leave something behind outside the two sources: a download of one
// of the server's files half written into the private temporary folder, and an upload whose temporary name stands on the server before it is moved into
// place. The next start removes them; the files are whole at one side or the other.
TEST_F(InterruptedNetworkFolderMoves, WhatAKillLeavesOutsideTheSourcesGoesAtTheNextStart) {
  {
    SCOPED_TRACE("killed while downloading");
    const std::string prefix = "webdav-";
    bool left = false;
    run(server_to_local(),
        Kill{{}, [&] { return any_starts_with(entries_in(private_temp()), prefix); }}, [&] {
          const auto entries = entries_in(private_temp());
          left = any_starts_with(entries, prefix);
        });
    EXPECT_TRUE(left) << "the kill left no partial download to remove";
    check_all_files();
    check_catalogue();
  }
  // The name stands between the end of its upload and its move, a moment that a kill may miss:
  // each miss tries again.
  bool left = false;
  for (int attempt = 0; attempt < 12 && !left; ++attempt) {
    SCOPED_TRACE(::testing::Message() << "killed after an upload, attempt " << attempt);
    run(local_to_server(), Kill{{}, [&] { return !uploads_left(dav_.data()).empty(); }},
        [&] { left = !uploads_left(dav_.data()).empty(); });
    check_all_files();
    check_catalogue();
  }
  EXPECT_TRUE(left) << "no kill left a temporary upload name on the server";
}

}  // namespace
}  // namespace kendrivel
