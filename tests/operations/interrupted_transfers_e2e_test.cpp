// File transfers across volumes killed with SIGKILL at random moments, in the real executable
// through its end-to-end bridge: a folder moved from /dev/shm to a folder on another volume, and
// a batch of files copied over older files of the same names. After each kill every file is
// found whole at its source or its destination, and the next start leaves a sound catalogue
// that lists exactly what the disk holds, with no staging folder left. Each trial starts from
// the same disk and catalogue; three run side by side. KENDRIVEL_KILL_TRIALS sets the trials per
// operation (20 unless set) and KENDRIVEL_KILL_SEED the seed, for longer runs.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "persistence/store.h"
#include "support/bridge_app.h"
#include "support/file_contents.h"
#include "support/kill_trials.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BridgeApp;
using testing::Contents;
using testing::disk_listing;
using testing::integrity_check;
using testing::kill_app_group;
using testing::kill_seed;
using testing::kill_trials;
using testing::Listing;
using testing::read_bytes;
using testing::TempDir;
using testing::write_files;

// Files of random sizes and bytes, so that a truncated or mixed-up copy cannot pass for whole.
Contents random_files(std::mt19937& random, const std::vector<std::string>& names,
                      size_t max_size) {
  std::uniform_int_distribution<size_t> size(0, max_size);
  std::uniform_int_distribution<int> byte(0, 255);
  Contents files;
  for (const std::string& name : names) {
    std::string bytes(size(random), '\0');
    for (char& c : bytes) c = static_cast<char>(byte(random));
    files[name] = std::move(bytes);
  }
  return files;
}

// Staging folders and folders set aside that anything left under the root.
std::vector<std::string> leftovers(const fs::path& root) {
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename().native().starts_with(".kendrivel-")) {
      found.push_back(it->path().string());
      it.disable_recursion_pending();
    }
  }
  return found;
}

int64_t count(const persistence::Database& db, const std::string& sql) {
  return db
      .with_writer(
          [&](persistence::Connection& c) { return c.query_row(sql, persistence::int64_column); })
      .value_or(-1);
}

// Where trials run: two sources on two volumes, the disk and catalogue every trial starts
// from, and the executable's home. Lanes run their trials side by side.
struct Lane {
  Lane()
      : from_root(fs::path(shm.path()) / "from"),
        to_root(fs::path(disk.path()) / "to"),
        catalogue(fs::path(home.path()) / "data" / "com.kendrivel") {}

  // Writes the starting disk, indexes both sources and keeps the catalogue as the template.
  void prepare(const Contents& from_files, const Contents& to_files) {
    write_files(pristine.path() / "from", from_files);
    write_files(pristine.path() / "to", to_files);
    fs::create_directories(pristine.path() / "to");
    restore_disk();
    BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
    from_id = add_source(app, from_root, from_files.size());
    to_id = add_source(app, to_root, to_files.size());
    ids = file_ids(app, from_id);
    ASSERT_EQ(app.stop(), 0);
    fs::copy(catalogue, pristine.path() / "catalogue", fs::copy_options::recursive);
    check_catalogue_matches_disk();
  }

  int64_t add_source(BridgeApp& app, const fs::path& root, size_t files) {
    const Json added = app.result_of("add_local_source", {{"path", root.string()}});
    EXPECT_EQ(added["type"], "success") << added.dump();
    const int64_t id = added["source"]["id"];
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (file_ids(app, id).size() < files && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(file_ids(app, id).size(), files) << root;
    return id;
  }

  // path -> id of the source's files as the interface lists them.
  static std::map<std::string, int64_t> file_ids(BridgeApp& app, int64_t source_id) {
    std::map<std::string, int64_t> listed;
    const Json rows =
        app.result_of("get_files", {{"sourceId", source_id}, {"limit", 100000}, {"offset", 0}});
    for (const Json& row : rows) listed[row["path"]] = row["id"];
    return listed;
  }

  void restore_disk() {
    fs::remove_all(from_root);
    fs::remove_all(to_root);
    fs::copy(pristine.path() / "from", from_root, fs::copy_options::recursive);
    fs::copy(pristine.path() / "to", to_root, fs::copy_options::recursive);
  }

  void restore_catalogue() {
    fs::remove_all(catalogue);
    fs::copy(pristine.path() / "catalogue", catalogue, fs::copy_options::recursive);
  }

  // Both commands begin writing with a staging folder in the destination folder: the moment
  // their copying starts, seen by polling. Answers false when none came within the time.
  bool wait_for_copying(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      for (fs::directory_iterator it(to_root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().native().starts_with(".kendrivel-")) return true;
      }
      std::this_thread::sleep_for(200us);
    }
    return false;
  }

  // Runs the command once to its end; answers how long it took from the start of its copying
  // to its reply.
  std::chrono::milliseconds calibrate(const std::string& command, const Json& arguments) {
    BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
    Json reply;
    std::thread call([&] {
      try {
        reply = app.result_of(command, arguments);
      } catch (const std::exception& e) {
        ADD_FAILURE() << command << ": " << e.what();
      }
    });
    EXPECT_TRUE(wait_for_copying(30s));
    const auto started = std::chrono::steady_clock::now();
    call.join();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    EXPECT_EQ(reply["type"], "success") << reply.dump();
    EXPECT_EQ(app.stop(), 0);
    return took;
  }

  // Starts from the template, sends the command, kills the process `delay` after its copying
  // began and starts it again. Answers whether the kill came while the operation was recorded
  // as running.
  bool kill_and_restart(const std::string& command, const Json& arguments,
                        std::chrono::milliseconds delay) {
    restore_disk();
    restore_catalogue();
    {
      BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
      std::thread call([&] {
        try {
          (void)app.invoke(command, arguments);
        } catch (const std::exception&) {
          // The connection dies with the process.
        }
      });
      (void)wait_for_copying(30s);
      std::this_thread::sleep_for(delay);
      kill_app_group(app.process().pid());
      call.join();
      EXPECT_TRUE(app.process().wait(10s).has_value());
    }
    bool recorded = false;
    {
      auto db = persistence::Database::open(catalogue / persistence::kDatabaseFileName);
      EXPECT_TRUE(db) << db.error().message();
      if (db) recorded = count(*db, "SELECT COUNT(*) FROM operation_records") > 0;
    }
    BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
    EXPECT_EQ(app.stop(), 0);
    return recorded;
  }

  void check_catalogue_matches_disk() {
    auto db = persistence::Database::open(catalogue / persistence::kDatabaseFileName);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(integrity_check(*db), "ok");
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM operation_records"), 0);
    for (const auto& [id, root] : {std::pair{from_id, from_root}, std::pair{to_id, to_root}}) {
      Listing rows;
      (void)db->with_writer([&, id = id](persistence::Connection& c) -> Status {
        RETURN_IF_ERROR(c.query_rows(
            "SELECT path, size FROM files WHERE source_id = ?1 AND archive_id IS NULL",
            [&](const persistence::Row& row) {
              rows.files[row.text(0)] = row.int64(1);
              return 0;
            },
            id));
        RETURN_IF_ERROR(c.query_rows(
            "SELECT path FROM folders WHERE source_id = ?1 AND path <> ?2",
            [&](const persistence::Row& row) {
              rows.folders.insert(row.text(0));
              return 0;
            },
            id, root.string()));
        return {};
      });
      EXPECT_EQ(rows, disk_listing(root, root.string() + "/")) << "the catalogue of " << root;
      EXPECT_EQ(count(*db, "SELECT file_count FROM sources WHERE id = " + std::to_string(id)),
                static_cast<int64_t>(rows.files.size()));
    }
    EXPECT_EQ(leftovers(from_root), std::vector<std::string>{});
    EXPECT_EQ(leftovers(to_root), std::vector<std::string>{});
  }

  TempDir home;
  TempDir shm{"/dev/shm"};
  TempDir disk;
  TempDir pristine;
  const fs::path from_root;
  const fs::path to_root;
  const fs::path catalogue;
  int64_t from_id = 0;
  int64_t to_id = 0;
  std::map<std::string, int64_t> ids;  // the files of the first source
};

using Arguments = std::function<Json(const Lane&)>;
using FileCheck = std::function<void(const Lane&)>;

class InterruptedTransfers : public ::testing::Test {
 protected:
  static constexpr size_t kLanes = 3;

  void SetUp() override {
    random.seed(trial_seed);
    for (size_t i = 0; i < kLanes; ++i) lanes.push_back(std::make_unique<Lane>());
  }

  void prepare(const Contents& from_files, const Contents& to_files) {
    for (auto& lane : lanes) {
      ASSERT_NO_FATAL_FAILURE(lane->prepare(from_files, to_files));
    }
  }

  // Runs the work on every lane at once. A lane that throws (an executable that did not start
  // in time, a bridge that broke off) fails the test and stops its own work only.
  void on_each_lane(const std::function<void(Lane&, size_t)>& work) {
    std::vector<std::thread> threads;
    for (size_t l = 0; l < lanes.size(); ++l) {
      threads.emplace_back([&, l] {
        try {
          work(*lanes[l], l);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "lane " << l << ": " << e.what();
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }

  // Kills the command at random moments over its uninterrupted run time, checking each time.
  void run_trials(const std::string& command, const Arguments& arguments,
                  const FileCheck& check_files) {
    // The shortest of one run per lane: a run can take far longer when the volume is busy.
    std::vector<std::chrono::milliseconds> runs(lanes.size(), std::chrono::milliseconds::max());
    on_each_lane([&](Lane& lane, size_t l) {
      runs[l] = lane.calibrate(command, arguments(lane));
      check_files(lane);
      lane.check_catalogue_matches_disk();
    });
    const auto took = *std::min_element(runs.begin(), runs.end());
    ASSERT_LT(took, std::chrono::milliseconds::max());
    std::uniform_int_distribution<int64_t> delay(0, took.count());
    std::vector<std::chrono::milliseconds> delays;
    for (int trial = 0; trial < kill_trials(); ++trial) delays.emplace_back(delay(random));
    std::atomic<int> interrupted{0};
    const auto kill_at = [&](const std::vector<std::chrono::milliseconds>& at) {
      on_each_lane([&](Lane& lane, size_t l) {
        for (size_t trial = l; trial < at.size(); trial += lanes.size()) {
          SCOPED_TRACE(::testing::Message()
                       << command << ": seed " << trial_seed << ", trial " << trial << ", killed "
                       << at[trial].count() << " ms into the copying");
          interrupted += lane.kill_and_restart(command, arguments(lane), at[trial]);
          check_files(lane);
          lane.check_catalogue_matches_disk();
        }
      });
    };
    kill_at(delays);
    // The calibrating run may have been slow on a busy machine and the later ones quick, so
    // that every kill came after the end: one more kill per lane in a window a quarter as long,
    // until one comes while the operation runs.
    for (auto window = took / 4; interrupted == 0 && window.count() > 0; window /= 4) {
      std::uniform_int_distribution<int64_t> shorter(0, window.count());
      std::vector<std::chrono::milliseconds> more;
      for (size_t l = 0; l < lanes.size(); ++l) more.emplace_back(shorter(random));
      kill_at(more);
    }
    std::cout << command << ": " << interrupted << " of " << kill_trials()
              << " kills came while the operation ran; it takes " << took.count()
              << " ms from its first copy (seed " << trial_seed << ")\n";
    EXPECT_GT(interrupted, 0) << "no kill came while the operation ran";
  }

  const unsigned trial_seed = kill_seed();
  std::mt19937 random;
  std::vector<std::unique_ptr<Lane>> lanes;
};

TEST_F(InterruptedTransfers, KilledFolderMovesAcrossVolumesLoseNothing) {
  std::vector<std::string> names;
  for (int i = 0; i < 120; ++i) {
    names.push_back((i % 3 == 0   ? ""
                     : i % 3 == 1 ? "deep/"
                                  : "deep/er/") +
                    std::to_string(i) + ".bin");
  }
  const Contents album = random_files(random, names, 192 * 1024);
  Contents from_files;
  for (const auto& [name, bytes] : album) from_files["album/" + name] = bytes;
  from_files["stays.txt"] = "left where it was";
  ASSERT_NO_FATAL_FAILURE(prepare(from_files, {{"older/kept.txt", "already there"}}));

  const Arguments arguments = [](const Lane& lane) {
    return Json{{"folderPath", (lane.from_root / "album").string()},
                {"sourceId", lane.from_id},
                {"destination", {{"type", "local"}, {"path", lane.to_root.string()}}},
                {"isCloud", false},
                {"cloudFolderId", nullptr},
                {"conflictResolutions", nullptr}};
  };
  run_trials("move_folder_to", arguments, [&](const Lane& lane) {
    for (const auto& [name, bytes] : album) {
      const auto at_source = read_bytes(lane.from_root / "album" / name);
      const auto at_target = read_bytes(lane.to_root / "album" / name);
      EXPECT_TRUE(at_source == bytes || at_target == bytes) << name << " is not whole anywhere";
      EXPECT_TRUE(!at_source || at_source == bytes) << name << " at the source differs";
      EXPECT_TRUE(!at_target || at_target == bytes) << name << " at the destination differs";
    }
    EXPECT_EQ(read_bytes(lane.from_root / "stays.txt"), "left where it was");
    EXPECT_EQ(read_bytes(lane.to_root / "older" / "kept.txt"), "already there");
  });
}

TEST_F(InterruptedTransfers, KilledReplacingCopiesLoseNothing) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back(std::to_string(i) + ".bin");
  const Contents newer = random_files(random, names, 256 * 1024);
  // Sizes the newer files never have, so that a row left with the old size shows.
  Contents older = random_files(random, names, 1024);
  for (auto& [name, bytes] : older) bytes += std::string(300 * 1024, 'o');
  Contents from_files;
  for (const auto& [name, bytes] : newer) from_files["batch/" + name] = bytes;
  ASSERT_NO_FATAL_FAILURE(prepare(from_files, older));

  const Arguments arguments = [](const Lane& lane) {
    Json file_ids = Json::array();
    Json replace = Json::object();
    for (const auto& [path, id] : lane.ids) {
      file_ids.push_back(id);
      replace[path] = "replace";
    }
    return Json{{"fileIds", file_ids},
                {"destinationPath", lane.to_root.string()},
                {"conflictResolutions", replace}};
  };
  run_trials("copy_files", arguments, [&](const Lane& lane) {
    for (const std::string& name : names) {
      EXPECT_EQ(read_bytes(lane.from_root / "batch" / name), newer.at(name)) << name;
      const auto target = read_bytes(lane.to_root / name);
      EXPECT_TRUE(target == newer.at(name) || target == older.at(name))
          << name << " at the destination is neither the old file nor the new one";
    }
  });
}

}  // namespace
}  // namespace kendrivel
