// Batch renames and their undo in the real executable through its end-to-end bridge, killed with
// SIGKILL at random moments: one batch renames files of a local folder, a WebDAV server (Apache
// mod_dav), an S3 bucket (s3rver) and a OneDrive and a Dropbox account (the fake Graph and
// Dropbox services), and either the batch or its undo is killed. After each kill the executable
// starts again, offers the cut batch for undo once, and the batch is undone with the undo id its
// journal holds (a batch killed before it journalled anything renamed nothing and is not offered); then every file has exactly its name before the batch,
// with its content, on its service and in the catalogue. KENDRIVEL_KILL_TRIALS sets the trials
// (20 unless set, half killing the batch and half the undo) and KENDRIVEL_KILL_SEED the seed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "net/curl_http_client.h"
#include "network/s3_connector.h"
#include "support/cloud_app.h"
#include "support/file_contents.h"
#include "support/kill_trials.h"
#include "support/named_tree.h"
#include "support/s3_servers.h"
#include "support/temp_dir.h"
#include "support/webdav_servers.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFilesPerSource = 4;

// The new name the batch gives a file.
std::string renamed(const std::string& name) {
  const size_t dot = name.rfind('.');
  return name.substr(0, dot) + " (renamed)" + name.substr(dot);
}

int64_t millis_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class InterruptedBatchRenames : public testing::CloudAppTest {
 protected:
  // One source of the batch: its catalogue id, the catalogue paths of its files before the
  // batch, and what its service holds under a path (nullopt for nothing).
  struct Source {
    std::string name;
    int64_t id = 0;
    std::vector<std::string> paths;
    std::function<std::optional<std::string>(const std::string&)> content;
  };

  void SetUp() override {
    for (int i = 0; i < kFilesPerSource; ++i) {
      const std::string name = fmt::format("w{}.txt", i);
      testing::write_file(dav_.data() / "docs" / name, "webdav " + name);
    }
    dav_.share_data();
    const int64_t nas = cloud_.add_webdav_source("NAS", dav_);
    std::vector<std::string> drive_paths;
    std::vector<std::string> dropbox_paths;
    for (int i = 0; i < kFilesPerSource; ++i) {
      const std::string name = fmt::format("o{}.txt", i);
      const std::string id = cloud_.graph().add_file("/", name, "onedrive " + name);
      cloud_.add_file(cloud_.onedrive_source(), "/" + name, id, ("onedrive " + name).size());
      drive_paths.push_back("/" + name);
      const std::string path = fmt::format("/Notes/d{}.txt", i);
      cloud_.dropbox().add_file(path, "dropbox " + path);
      cloud_.add_file(cloud_.dropbox_source(), path, cloud_.dropbox().entry_at(path)->id,
                      ("dropbox " + path).size());
      dropbox_paths.push_back(path);
      testing::write_file(local_.path() / fmt::format("l{}.txt", i), fmt::format("local {}", i));
    }
    for (int i = 0; i < kFilesPerSource; ++i) {
      const fs::path file = scratch_.path() / "object";
      testing::write_file(file, fmt::format("s3 {}", i));
      auto put = s3_connector_.upload(s3_settings(), file, fmt::format("/pics/s{}.txt", i));
      ASSERT_TRUE(put) << put.error().message();
    }

    cloud_.start(KENDRIVEL_EXECUTABLE);
    const Json local = cloud_.result_of("add_local_source", {{"path", local_.path().string()}});
    ASSERT_EQ(local["type"], "success") << local.dump();
    const Json s3 =
        cloud_.result_of("add_network_source", {{"protocol", "s3"},
                                                {"config", s3_.source_config("bucket", "trial")},
                                                {"secrets", testing::S3Server::source_secrets()}});
    ASSERT_EQ(s3["type"], "success") << s3.dump();
    cloud_.result_of("sync_source", {{"id", nas}});

    sources_.push_back({"local", local["source"]["id"], {}, [](const std::string& path) {
                          return testing::read_bytes(path);
                        }});
    for (int i = 0; i < kFilesPerSource; ++i) {
      sources_.back().paths.push_back((local_.path() / fmt::format("l{}.txt", i)).string());
    }
    sources_.push_back({"webdav", nas, {}, [this](const std::string& path) {
                          return testing::read_bytes(dav_.data() / path.substr(1));
                        }});
    for (int i = 0; i < kFilesPerSource; ++i) {
      sources_.back().paths.push_back(fmt::format("/docs/w{}.txt", i));
    }
    sources_.push_back({"s3", s3["source"]["id"], {}, [this](const std::string& path) {
                          return s3_object(path);
                        }});
    for (int i = 0; i < kFilesPerSource; ++i) {
      sources_.back().paths.push_back(fmt::format("/pics/s{}.txt", i));
    }
    sources_.push_back({"onedrive", cloud_.onedrive_source(), drive_paths,
                        [this](const std::string& path) -> std::optional<std::string> {
                          auto item = cloud_.graph().item_at(path);
                          if (!item) return std::nullopt;
                          return item->content;
                        }});
    sources_.push_back({"dropbox", cloud_.dropbox_source(), dropbox_paths,
                        [this](const std::string& path) -> std::optional<std::string> {
                          auto entry = cloud_.dropbox().entry_at(path);
                          if (!entry) return std::nullopt;
                          return entry->content;
                        }});
    for (Source& source : sources_) {
      wait_listed(source);
      for (const std::string& path : source.paths) contents_[path] = *source.content(path);
    }
    ASSERT_TRUE(cloud_.stop().has_value());
  }

  network::ConnectorSettings s3_settings() const {
    return {std::nullopt, s3_.source_config("bucket", "trial"),
            testing::S3Server::source_secrets()};
  }
  std::optional<std::string> s3_object(const std::string& path) const {
    auto children = s3_connector_.list_children(s3_settings(), "/pics");
    if (!children) return std::nullopt;
    for (const network::RemoteEntry& entry : *children) {
      if (entry.path != path) continue;
      auto copy = s3_connector_.download(s3_settings(), path, scratch_.path());
      if (!copy) return std::nullopt;
      auto bytes = testing::read_bytes(*copy);
      fs::remove(*copy);
      return bytes;
    }
    return std::nullopt;
  }

  void wait_listed(const Source& source) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      if (cloud_.listed_paths(source.id).size() == source.paths.size()) return;
    }
    ADD_FAILURE() << source.name << " was not catalogued: "
                  << ::testing::PrintToString(cloud_.listed_paths(source.id));
  }

  // Every file of the batch, the sources taking turns.
  Json batch_renames() {
    Json renames = Json::array();
    for (int i = 0; i < kFilesPerSource; ++i) {
      for (const Source& source : sources_) {
        const std::string& path = source.paths[i];
        const Json rows = cloud_.result_of(
            "get_files", {{"sourceId", source.id}, {"limit", 1000}, {"offset", 0}});
        for (const Json& row : rows) {
          if (row["path"] == path) {
            renames.push_back(
                {{"fileId", row["id"]}, {"newName", renamed(fs::path(path).filename())}});
          }
        }
      }
    }
    EXPECT_EQ(renames.size(), sources_.size() * kFilesPerSource) << renames.dump();
    return renames;
  }

  // Sends the command and kills the app `kill_after` later, or waits for its reply. Answers
  // the reply (null when killed) and how long the call ran.
  std::pair<Json, std::chrono::milliseconds> call(
      const std::string& command, const Json& arguments,
      std::optional<std::chrono::milliseconds> kill_after) {
    const auto sent = std::chrono::steady_clock::now();
    Json reply;
    std::thread caller([&] {
      try {
        reply = cloud_.app().invoke(command, arguments);
      } catch (const std::exception&) {
        // The connection dies with the process.
      }
    });
    if (kill_after) {
      std::this_thread::sleep_for(*kill_after);
      testing::kill_app_group(cloud_.app().process().pid());
    }
    caller.join();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - sent);
    if (kill_after) {
      cloud_.kill();
      return {Json(), took};
    }
    return {reply["result"], took};
  }

  // The journal's records written at or after the moment, read from the catalogue file while
  // the app is stopped.
  std::vector<std::string> undo_ids_since(int64_t millis) const {
    std::vector<std::string> ids;
    for (const std::string& id : testing::sqlite3_rows(cloud_.data_dir() / "kendrivel.db",
                                                       "SELECT id FROM batch_rename_undo")) {
      if (id.starts_with("op_") && std::stoll(id.substr(3)) >= millis) ids.push_back(id);
    }
    return ids;
  }

  // Every file under its name before the batch with its content, nothing under its new name,
  // on its service and in the catalogue.
  void check_names_before_the_batch() {
    for (const Source& source : sources_) {
      SCOPED_TRACE(source.name);
      for (const std::string& path : source.paths) {
        EXPECT_EQ(source.content(path), contents_[path]) << path;
        const std::string new_path =
            (fs::path(path).parent_path() / renamed(fs::path(path).filename())).string();
        EXPECT_EQ(source.content(new_path), std::nullopt) << new_path;
      }
      std::vector<std::string> expected = source.paths;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(cloud_.listed_paths(source.id), expected);
    }
  }

  testing::TempDir scratch_;
  testing::TempDir local_;
  testing::ApacheWebDav dav_;
  testing::S3Server s3_{{"bucket"}};
  network::S3Connector s3_connector_{{std::make_shared<net::CurlHttpClient>(net::ClientOptions{}),
                                      std::make_shared<net::CurlHttpClient>(net::ClientOptions{})}};
  std::vector<Source> sources_;
  std::map<std::string, std::string> contents_;
};

TEST_F(InterruptedBatchRenames, AnUndoAfterAKillGivesEveryFileItsNameBeforeTheBatch) {
  const unsigned seed = testing::kill_seed();
  std::mt19937 random(seed);
  cloud_.start(KENDRIVEL_EXECUTABLE);
  const Json renames = batch_renames();
  const auto [batch, batch_took] = call("batch_rename", {{"renames", renames}}, std::nullopt);
  ASSERT_EQ(batch["type"], "success") << batch.dump();
  const auto [undo, undo_took] =
      call("undo_batch_rename", {{"undoId", batch["undoId"]}}, std::nullopt);
  ASSERT_EQ(undo["type"], "success") << undo.dump();
  check_names_before_the_batch();
  ASSERT_TRUE(cloud_.stop().has_value());

  for (int trial = 0; trial < testing::kill_trials(); ++trial) {
    const bool kill_the_undo = trial % 2 == 1;
    const auto took = kill_the_undo ? undo_took : batch_took;
    const auto delay =
        std::chrono::milliseconds(std::uniform_int_distribution<int64_t>(0, took.count())(random));
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", trial " << trial << ", the "
                                      << (kill_the_undo ? "undo" : "batch") << " killed "
                                      << delay.count() << " ms after it was sent");
    cloud_.start(KENDRIVEL_EXECUTABLE);
    const int64_t sent = millis_now();
    std::string undo_id;
    if (kill_the_undo) {
      const auto [done, unused] = call("batch_rename", {{"renames", renames}}, std::nullopt);
      ASSERT_EQ(done["type"], "success") << done.dump();
      undo_id = done["undoId"];
      call("undo_batch_rename", {{"undoId", undo_id}}, delay);
      // An undo that ended before the kill took its record with it.
      if (std::ranges::count(undo_ids_since(sent), undo_id) == 0) undo_id.clear();
    } else {
      call("batch_rename", {{"renames", renames}}, delay);
      const std::vector<std::string> ids = undo_ids_since(sent);
      ASSERT_LE(ids.size(), 1u) << ::testing::PrintToString(ids);
      if (!ids.empty()) undo_id = ids.front();
    }
    cloud_.start(KENDRIVEL_EXECUTABLE);
    // The window learns at its start which batch was cut, once (a batch killed after its end
    // and before its reply is not offered: it was not cut).
    const Json cut = cloud_.result_of("take_cut_batch_rename", Json::object());
    if (undo_id.empty()) {
      EXPECT_EQ(cut, Json(nullptr));
    } else if (!cut.is_null()) {
      EXPECT_EQ(cut.value("undoId", ""), undo_id) << cut.dump();
    }
    EXPECT_EQ(cloud_.result_of("take_cut_batch_rename", Json::object()), Json(nullptr));
    if (!undo_id.empty()) {
      const Json undone = cloud_.result_of("undo_batch_rename", {{"undoId", undo_id}});
      EXPECT_EQ(undone["type"], "success") << undone.dump();
    }
    check_names_before_the_batch();
    ASSERT_TRUE(cloud_.stop().has_value());
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << "a batch of " << renames.size() << " renames took " << batch_took.count()
            << " ms and its undo " << undo_took.count() << " ms (seed " << seed << ")\n";
}

}  // namespace
}  // namespace kendrivel
