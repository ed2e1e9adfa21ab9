// The periodic synchronisation in the real executable, through its end-to-end bridge, with the
// scheduler's minutes lasting a second: a Dropbox and a OneDrive account on the fake services, a
// WebDAV source on Apache and an S3 source on s3rver are synchronised at start and again in
// every cycle; a new interval from the settings command starts a cycle at once and sets the
// period; a scheduled run in progress (the fake Dropbox service slowed) is stopped by
// `cancel_sync` and, in another case, by removing its source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "persistence/sources.h"
#include "support/cloud_app.h"
#include "support/remote_rows.h"
#include "support/temp_dir.h"
#include "support/webdav_servers.h"
#include "util/clock.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Paths = std::vector<std::string>;
using testing::CloudAppTest;

Paths file_paths(const testing::FakeDropbox& dropbox) {
  Paths paths;
  for (const auto& [key, entry] : dropbox.entries()) {
    if (!entry.folder) paths.push_back(entry.path_display);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

Paths file_paths(const testing::FakeGraph& graph) {
  Paths paths;
  for (const auto& [id, item] : graph.tree()) {
    if (!item.first.folder) paths.push_back(item.second);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

class SyncSchedulerTest : public CloudAppTest {
 protected:
  void start() {
    cloud_.add_env({{"KENDRIVEL_E2E_SYNC_MINUTE_SECONDS", "1"}});
    cloud_.start(KENDRIVEL_EXECUTABLE);
  }

  // The events of that name for the source received so far.
  size_t count(std::string_view name, int64_t id) const {
    const auto payloads = cloud_.events().sink().payloads_of(name);
    return std::count_if(payloads.begin(), payloads.end(), [&](const Json& payload) {
      return payload.value("sourceId", int64_t{0}) == id;
    });
  }

  // Waits for the n-th event of that name for the source; answers when it was seen.
  Clock::time_point wait_for(std::string_view name, int64_t id, size_t n) {
    const bool seen = cloud_.events().wait_until(
        [&](const std::vector<RecordedEvent>&) { return count(name, id) >= n; }, 60s);
    EXPECT_TRUE(seen) << "no " << name << " #" << n << " for source " << id << "\n"
                      << cloud_.events().dump();
    return Clock::now();
  }

  // Waits for a completed run of the source that added and deleted so many files, and answers
  // when it was seen.
  Clock::time_point wait_for_run(int64_t id, int added, int deleted) {
    EXPECT_TRUE(cloud_.events().sink().wait_for(
        "cloud-sync-completed",
        [&](const Json& payload) {
          return payload.value("sourceId", int64_t{0}) == id && payload["filesAdded"] == added &&
                 payload["filesDeleted"] == deleted;
        },
        60s))
        << "no run of source " << id << " with +" << added << " -" << deleted << "\n"
        << cloud_.events().dump();
    return Clock::now();
  }

  // The source as list_sources gives it; null once it is gone.
  Json source(int64_t id) {
    for (const Json& source : cloud_.result_of("list_sources", Json::object())) {
      if (source["id"] == id) return source;
    }
    return nullptr;
  }

  // Waits until every source has been synchronised (it has a time) and is idle again.
  void wait_until_synchronised(const std::vector<int64_t>& ids, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (int64_t id : ids) {
      for (;;) {
        const Json found = source(id);
        if (!found["lastSyncedAt"].is_null() && found["syncStatus"] == "idle") break;
        ASSERT_LT(Clock::now(), deadline)
            << "source " << id << " not synchronised in time: " << found.dump() << "\n"
            << cloud_.events().dump();
        std::this_thread::sleep_for(50ms);
      }
    }
  }

  // The names of the synchronisation events of one source, in order of arrival.
  std::vector<std::string> sync_events(int64_t id) const {
    std::vector<std::string> names;
    for (const RecordedEvent& event : cloud_.events().sink().events()) {
      if (event.name.starts_with("cloud-sync-") && event.name != "cloud-sync-progress" &&
          event.payload.value("sourceId", int64_t{0}) == id) {
        names.push_back(event.name);
      }
    }
    return names;
  }

  // A first listing of 120 files in pages of 5, each answer held back for a quarter of a second:
  // a run of six seconds or more that a command can catch midway.
  void slow_dropbox() {
    testing::FakeDropbox& dropbox = cloud_.dropbox();
    for (int i = 0; i < 120; ++i) dropbox.add_file(fmt::format("/Slow/file {:03}.txt", i), "x");
    dropbox.set_page_size(5);
    dropbox.pace([](const testing::ServedRequest&, testing::Reply& reply) { reply.delay = 250ms; });
  }
};

TEST_F(SyncSchedulerTest, DueSourcesSyncAtStartAndOnTheIntervalAndANewIntervalTakesEffectAtOnce) {
  testing::ApacheWebDav dav;
  testing::write_file(dav.data() / "docs" / "a.txt", "abc");
  testing::write_file(dav.data() / "top.bin", std::string(1000, 'x'));
  dav.share_data();
  cloud_.dropbox().add_file("/Notes/first.txt", "1");
  cloud_.graph().add_file("/", "drive.txt", "d");
  const int64_t dropbox = cloud_.dropbox_source();
  const int64_t onedrive = cloud_.onedrive_source();
  const int64_t nas = cloud_.add_webdav_source("NAS", dav);
  cloud_.set_sync_interval(30);

  // The first cycle comes at once, long before a period of 30 "minutes" has passed.
  start();
  ASSERT_NO_FATAL_FAILURE(wait_until_synchronised({dropbox, onedrive, nas}, 15s));
  EXPECT_EQ(cloud_.listed_paths(dropbox), file_paths(cloud_.dropbox()));
  EXPECT_EQ(cloud_.listed_paths(onedrive), file_paths(cloud_.graph()));
  EXPECT_EQ(cloud_.listed_paths(nas), (Paths{"/docs/a.txt", "/top.bin"}));

  // Changes on the services, which the next cycles bring in: each run that sees them adds one
  // file and deletes one, which tells it from the runs before and after.
  cloud_.dropbox().add_file("/Notes/second.txt", "2");
  cloud_.dropbox().remove("/Notes/first.txt");
  cloud_.graph().remove(cloud_.graph().item_at("/drive.txt")->id);
  cloud_.graph().add_file("/", "later.txt", "l");
  testing::write_file(dav.data() / "docs" / "new.txt", "new!");
  fs::remove(dav.data() / "top.bin");
  dav.share_data();
  // No second cycle within the period (the first one's events may have come before the stream).
  for (int64_t id : {dropbox, onedrive, nas}) EXPECT_LE(count("cloud-sync-started", id), 1u);

  // A new interval starts a cycle at once, then one every 5 "minutes".
  const auto changed = Clock::now();
  EXPECT_TRUE(cloud_.result_of("set_sync_interval", {{"minutes", 5}}).is_null());
  EXPECT_TRUE(cloud_.events().sink().wait_for(
      "sync-interval-changed", [](const Json& minutes) { return minutes == 5; }, 10s));
  const auto cycle = wait_for_run(dropbox, 1, 1);
  EXPECT_LT(cycle - changed, 5s);
  wait_for_run(onedrive, 1, 1);
  EXPECT_EQ(cloud_.listed_paths(dropbox), file_paths(cloud_.dropbox()));
  EXPECT_EQ(cloud_.listed_paths(onedrive), file_paths(cloud_.graph()));
  const auto next = wait_for_run(dropbox, 0, 0);
  EXPECT_GE(next - cycle, 4s);
  EXPECT_LT(next - cycle, 15s);

  wait_for_run(nas, 1, 1);
  EXPECT_EQ(cloud_.listed_paths(nas), (Paths{"/docs/a.txt", "/docs/new.txt"}));
  EXPECT_THAT(sync_events(nas), ::testing::Not(::testing::Contains("cloud-sync-error")));
}

TEST_F(SyncSchedulerTest, EveryCloudAndNetworkSourceIsSynchronisedInEachCycle) {
  testing::ApacheWebDav dav;
  testing::write_file(dav.data() / "a.txt", "abc");
  dav.share_data();
  testing::S3Server s3({"bucket"});
  const int64_t dropbox = cloud_.dropbox_source();
  const std::vector<int64_t> others = {cloud_.onedrive_source(),
                                       cloud_.add_webdav_source("NAS", dav),
                                       cloud_.add_s3_source("Bucket", s3, "bucket")};
  cloud_.set_sync_interval(2);
  start();
  std::vector<int64_t> all = others;
  all.push_back(dropbox);
  ASSERT_NO_FATAL_FAILURE(wait_until_synchronised(all, 60s));

  // Each cycle takes every source in turn, so while the Dropbox source completes five more
  // runs, every other source completes at least four, however long the cycles take.
  constexpr size_t kRounds = 5;
  std::vector<size_t> before;
  for (int64_t id : others) before.push_back(count("cloud-sync-completed", id));
  wait_for("cloud-sync-completed", dropbox, count("cloud-sync-completed", dropbox) + kRounds);
  for (size_t i = 0; i < others.size(); ++i) {
    EXPECT_GE(count("cloud-sync-completed", others[i]), before[i] + kRounds - 1)
        << "source " << others[i] << "\n" << cloud_.events().dump();
    EXPECT_THAT(sync_events(others[i]), ::testing::Not(::testing::Contains("cloud-sync-error")));
  }
}

TEST_F(SyncSchedulerTest, CancelSyncStopsAScheduledRunWhichTheNextCycleRunsAgain) {
  slow_dropbox();
  const int64_t dropbox = cloud_.dropbox_source();
  const int64_t onedrive = cloud_.onedrive_source();
  cloud_.set_sync_interval(30);
  start();
  wait_for("cloud-sync-progress", dropbox, 1);

  EXPECT_EQ(cloud_.result_of("cancel_sync", {{"id", dropbox}}), true);
  wait_for("cloud-sync-cancelled", dropbox, 1);
  // The cycle goes on with the next source.
  wait_for("cloud-sync-completed", onedrive, 1);
  EXPECT_EQ(source(dropbox)["syncStatus"], "idle");
  EXPECT_EQ(count("cloud-sync-cancelled", dropbox), 1u);
  EXPECT_THAT(sync_events(dropbox), ::testing::Not(::testing::Contains("cloud-sync-completed")));
  EXPECT_THAT(sync_events(dropbox), ::testing::Not(::testing::Contains("cloud-sync-error")));
  EXPECT_LT(cloud_.listed_paths(dropbox).size(), 120u);
  // Nothing is registered for it any more, and nothing is left "syncing".
  EXPECT_EQ(cloud_.result_of("cancel_sync", {{"id", dropbox}}), false);

  // The source is idle, so the next cycle (at once, with a new interval) lists it again.
  cloud_.dropbox().pace({});
  const size_t completed = count("cloud-sync-completed", dropbox);
  cloud_.result_of("set_sync_interval", {{"minutes", 5}});
  wait_for("cloud-sync-completed", dropbox, completed + 1);
  EXPECT_EQ(cloud_.listed_paths(dropbox), file_paths(cloud_.dropbox()));
  EXPECT_EQ(count("cloud-sync-cancelled", dropbox), 1u);
}

TEST_F(SyncSchedulerTest, RemovingTheSourceStopsItsScheduledRunAndLeavesNoRowOfIt) {
  slow_dropbox();
  const int64_t dropbox = cloud_.dropbox_source();
  const int64_t onedrive = cloud_.onedrive_source();
  cloud_.set_sync_interval(30);
  start();
  wait_for("cloud-sync-progress", dropbox, 1);
  const size_t dropbox_runs = count("cloud-sync-started", dropbox);

  EXPECT_TRUE(cloud_.result_of("remove_source", {{"id", dropbox}}).is_null());
  wait_for("cloud-sync-cancelled", dropbox, 1);
  EXPECT_TRUE(cloud_.events().sink().wait_for(
      "source-removal-result",
      [&](const Json& payload) { return payload.value("sourceId", int64_t{0}) == dropbox; }, 60s))
      << cloud_.events().dump();
  wait_for("cloud-sync-completed", onedrive, 1);
  EXPECT_TRUE(source(dropbox).is_null());
  EXPECT_TRUE(cloud_.events().sink().wait_for(
      "source-removed", [&](const Json& payload) { return payload["id"] == dropbox; }, 0ms));
  EXPECT_THAT(sync_events(dropbox), ::testing::Not(::testing::Contains("cloud-sync-completed")));
  EXPECT_THAT(sync_events(dropbox), ::testing::Not(::testing::Contains("cloud-sync-error")));

  // Later cycles go on without it.
  const size_t onedrive_runs = count("cloud-sync-completed", onedrive);
  cloud_.result_of("set_sync_interval", {{"minutes", 5}});
  wait_for("cloud-sync-completed", onedrive, onedrive_runs + 1);
  EXPECT_EQ(count("cloud-sync-started", dropbox), dropbox_runs);
  ASSERT_EQ(cloud_.stop(), 0);
  auto db = persistence::Database::open(cloud_.data_dir() / persistence::kDatabaseFileName);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(testing::catalogue_rows(*db, dropbox), testing::RemoteRows{});
}

}  // namespace
}  // namespace kendrivel
