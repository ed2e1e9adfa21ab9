// A cloud synchronisation killed with SIGKILL at random moments, in the real executable through
// its end-to-end bridge, against the fake Dropbox service: a source listed once, then a run over
// about a thousand changes in pages of 40 (edits, removals, moves, new files, a folder gone),
// which stores its cursor every ten pages. After each kill the catalogue file is sound; the
// next start runs again from the cursor the killed run left stored (a checkpoint, when one was
// written), and the catalogue ends row for row equal to the account. Each trial starts from the
// same catalogue. KENDRIVEL_KILL_TRIALS sets the trials (20 unless set), KENDRIVEL_KILL_SEED the
// seed of the moments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "persistence/sources.h"
#include "support/cloud_app.h"
#include "support/kill_trials.h"
#include "support/remote_rows.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CloudAppTest;
using testing::RemoteRows;

constexpr int kFolders = 24;
constexpr int kFilesPerFolder = 100;

std::string file_path(int folder, int file) {
  return fmt::format("/Folder {:02}/file {:03}.txt", folder, file);
}

// What a catalogue holds once the app has ended: its soundness, the source's cursor and status,
// its rows and whether its file count agrees with them.
struct StoredState {
  std::string integrity;
  std::optional<std::string> cursor;
  models::SyncStatus status = models::SyncStatus::kIdle;
  RemoteRows rows;
  bool count_matches = false;
};

StoredState read_catalogue(const fs::path& data_dir, int64_t source_id) {
  auto db = persistence::Database::open(data_dir / persistence::kDatabaseFileName);
  if (!db) throw std::runtime_error(db.error().message());
  StoredState state;
  state.integrity = testing::integrity_check(*db);
  auto source = persistence::get_source(*db, source_id);
  if (!source || !*source) throw std::runtime_error("the source is gone");
  state.cursor = (*source)->cloud()->delta_token;
  state.status = (*source)->sync_status;
  state.rows = testing::catalogue_rows(*db, source_id);
  const auto files = std::count_if(state.rows.begin(), state.rows.end(),
                                   [](const std::string& row) { return row.starts_with("file "); });
  auto count = db->with_reader([&](persistence::Connection& c) {
    return c.query_row("SELECT file_count FROM sources WHERE id = ?1", persistence::int64_column,
                       source_id);
  });
  state.count_matches = count && *count == files;
  return state;
}

class InterruptedCloudSync : public CloudAppTest {
 protected:
  // Starts a run through the bridge; the command answers once the run is posted.
  void start_sync() { cloud_.result_of("sync_source", {{"id", source()}}); }

  // Waits for the run's end; fails the test unless it completed.
  void wait_for_completion() {
    const int64_t id = source();
    const bool ended = cloud_.events().wait_until(
        [&](const std::vector<RecordedEvent>& events) {
          for (const RecordedEvent& event : events) {
            if ((event.name == "cloud-sync-completed" || event.name == "cloud-sync-error") &&
                event.payload.value("sourceId", int64_t{0}) == id) {
              return true;
            }
          }
          return false;
        },
        120s);
    ASSERT_TRUE(ended) << cloud_.events().dump();
    ASSERT_TRUE(cloud_.events().sink().wait_for("cloud-sync-completed", 0ms))
        << cloud_.events().dump();
  }

  // The run's "cloud-sync-progress" events so far: one per page applied.
  size_t pages_applied() const {
    size_t pages = 0;
    for (const Json& payload : cloud_.events().sink().payloads_of("cloud-sync-progress")) {
      if (payload.value("sourceId", int64_t{0}) == source()) ++pages;
    }
    return pages;
  }

  // Waits until the run has announced `pages` pages (or has ended).
  void wait_for_pages(size_t pages) const {
    (void)cloud_.events().wait_until(
        [&](const std::vector<RecordedEvent>&) {
          return pages_applied() >= pages ||
                 cloud_.events().sink().wait_for("cloud-sync-completed", 0ms).has_value();
        },
        120s);
  }

  // The cursor the first listing request after the n-th request of the fake asked with; none
  // for a first listing (no cursor at all).
  std::optional<std::string> first_cursor_since(size_t n) {
    const auto requests = cloud_.dropbox().requests();
    for (size_t i = n; i < requests.size(); ++i) {
      if (requests[i].target == "/2/files/list_folder/continue") {
        return nlohmann::json::parse(requests[i].body).value("cursor", "");
      }
      if (requests[i].target == "/2/files/list_folder") return std::nullopt;
    }
    ADD_FAILURE() << "no listing request";
    return std::nullopt;
  }

  void restore_catalogue() {
    fs::remove_all(cloud_.data_dir());
    fs::copy(pristine_.path(), cloud_.data_dir(), fs::copy_options::recursive);
  }

  void expect_equal_to_account(const StoredState& state) {
    EXPECT_EQ(state.integrity, "ok");
    EXPECT_EQ(state.status, models::SyncStatus::kIdle);
    EXPECT_TRUE(state.count_matches);
    EXPECT_EQ(state.rows, testing::fake_rows(cloud_.dropbox()));
  }

  int64_t source() const { return cloud_.dropbox_source(); }

  testing::TempDir pristine_;
};

TEST_F(InterruptedCloudSync, KilledRunsResumeFromTheStoredCursorAndEndEqualToTheAccount) {
  const unsigned seed = testing::kill_seed();
  std::mt19937 random(seed);
  testing::FakeDropbox& dropbox = cloud_.dropbox();
  dropbox.set_page_size(40);
  for (int folder = 0; folder < kFolders; ++folder) {
    for (int file = 0; file < kFilesPerFolder; ++file) {
      dropbox.add_file(file_path(folder, file), std::string(folder + file % 7, 'x'));
    }
  }

  // The first listing, run to its end, leaves the cursor every trial's run starts from.
  cloud_.start(KENDRIVEL_EXECUTABLE);
  start_sync();
  ASSERT_NO_FATAL_FAILURE(wait_for_completion());
  ASSERT_EQ(cloud_.stop(), 0);
  const StoredState listed = read_catalogue(cloud_.data_dir(), source());
  ASSERT_NO_FATAL_FAILURE(expect_equal_to_account(listed));
  ASSERT_TRUE(listed.cursor);

  for (int folder = 0; folder < kFolders - 1; ++folder) {
    for (int file = 0; file < kFilesPerFolder; ++file) {
      switch (file % 10) {
        case 0:
          dropbox.edit_file(file_path(folder, file), "grown to a longer text than before");
          break;
        case 1:
          dropbox.remove(file_path(folder, file));
          break;
        case 2:
          dropbox.move(file_path(folder, file), fmt::format("/Folder {:02}/moved {:02} {:03}.txt",
                                                            (folder + 1) % kFolders, folder, file));
          break;
        case 3:
          dropbox.add_file(fmt::format("/New {:02}/added {:03}.txt", folder, file), "new");
      }
    }
  }
  dropbox.remove(fmt::format("/Folder {:02}", kFolders - 1));
  fs::copy(cloud_.data_dir(), pristine_.path(), fs::copy_options::recursive);

  // One run to its end gives the span of the kill moments: its pages, and the time a page takes.
  // A moment is a page the run has announced and a time after it, so that the moments spread
  // over the run however busy the machine is.
  cloud_.start(KENDRIVEL_EXECUTABLE);
  const auto began = std::chrono::steady_clock::now();
  start_sync();
  ASSERT_NO_FATAL_FAILURE(wait_for_completion());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  const size_t pages = pages_applied();
  ASSERT_EQ(cloud_.stop(), 0);
  ASSERT_NO_FATAL_FAILURE(expect_equal_to_account(read_catalogue(cloud_.data_dir(), source())));
  ASSERT_GT(pages, 20u) << "the run stores no two checkpoints";

  std::uniform_int_distribution<size_t> page(0, pages);
  std::uniform_int_distribution<int64_t> after(0, took.count() / static_cast<int64_t>(pages));
  int killed_running = 0;
  int from_checkpoint = 0;
  for (int trial = 0; trial < testing::kill_trials(); ++trial) {
    const size_t kill_at_page = page(random);
    const std::chrono::milliseconds kill_after(after(random));
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", trial " << trial << ", killed "
                                      << kill_after.count() << " ms after page " << kill_at_page);
    restore_catalogue();
    cloud_.start(KENDRIVEL_EXECUTABLE);
    start_sync();
    wait_for_pages(kill_at_page);
    std::this_thread::sleep_for(kill_after);
    cloud_.kill();

    const StoredState killed = read_catalogue(cloud_.data_dir(), source());
    EXPECT_EQ(killed.integrity, "ok");
    EXPECT_TRUE(killed.count_matches);
    ASSERT_TRUE(killed.cursor) << "an incremental run never clears its cursor";
    if (killed.status == models::SyncStatus::kSyncing) ++killed_running;
    if (killed.cursor != listed.cursor) ++from_checkpoint;

    cloud_.start(KENDRIVEL_EXECUTABLE);
    // The run died with the process: the start has set its source back to idle, cursor kept.
    EXPECT_EQ(cloud_.result_of("cancel_sync", {{"id", source()}}), false);
    const size_t requests_before = dropbox.requests().size();
    start_sync();
    ASSERT_NO_FATAL_FAILURE(wait_for_completion());
    EXPECT_EQ(first_cursor_since(requests_before), killed.cursor);
    ASSERT_EQ(cloud_.stop(), 0);
    expect_equal_to_account(read_catalogue(cloud_.data_dir(), source()));
  }
  std::cout << killed_running << " of " << testing::kill_trials()
            << " kills came while the run went on, " << from_checkpoint
            << " after a checkpoint; a run of " << pages << " pages takes " << took.count()
            << " ms (seed " << seed << ")\n";
  EXPECT_GT(killed_running, 0) << "no kill came while the run went on";
  EXPECT_GT(from_checkpoint, 0) << "no kill came after a checkpoint";
}

}  // namespace
}  // namespace kendrivel
