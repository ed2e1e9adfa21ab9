/*
 * Runs startup_sync on a test catalogue with callbacks that record instead of indexing, and checks
 * which sources are refreshed, which are merely watched and what the summary counts. Each test
 * writes source rows through the fixture and passes the callbacks from recording() with the pool
 * and a fixed clock. The tests read the recorded sets without the lock, so they rely on every
 * callback having ended when startup_sync returns.
 */
#include "sources/startup_refresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "support/catalogue.h"
#include "support/fixed_clock.h"

namespace kendrivel::sources {
namespace {

using namespace std::chrono_literals;
using testing::FixedClock;
using testing::TestCatalogue;

class StartupRefreshTest : public ::testing::Test {
 protected:
  // ended_ago is in seconds before the fixed clock, so 10 stores 999999990 as last_synced_at; the
  // duration is in milliseconds.
  int64_t add(std::string_view name, std::optional<int64_t> ended_ago = std::nullopt,
              std::optional<int64_t> duration_ms = std::nullopt) {
    const int64_t id = catalogue.add_local_source(name, fmt::format("/data/{}", name));
    std::optional<int64_t> ended;
    if (ended_ago) ended = clock.now_unix_seconds() - *ended_ago;
    catalogue.exec(
        "UPDATE sources SET last_synced_at = ?1, last_index_duration_ms = ?2 WHERE id = ?3", ended,
        duration_ms, id);
    return id;
  }

  StartupRefresher recording(std::function<bool(int64_t)> outcome) {
    return {[this, outcome](const StartupCandidate& c) {
              const int now_running = ++running;
              int seen = max_running.load();
              // A failed exchange reloads seen with the current maximum, so the loop ends once
              // this count is stored or one at least as high is there.
              while (now_running > seen && !max_running.compare_exchange_weak(seen, now_running)) {
              }
              // Holds the slot long enough for parallel refreshes to overlap; without it
              // max_running could stay below the limit.
              std::this_thread::sleep_for(40ms);
              --running;
              std::lock_guard lock(mutex);
              // Recorded before outcome runs, so a source whose outcome throws still appears in
              // refreshed.
              refreshed.insert(c.id);
              return outcome(c.id);
            },
            [this](const StartupCandidate& c) {
              std::lock_guard lock(mutex);
              watched.insert(c.id);
            }};
  }

  TestCatalogue catalogue;
  FixedClock clock{1'000'000'000};
  std::atomic<int> running = 0;
  std::atomic<int> max_running = 0;
  std::mutex mutex;  // guards refreshed and watched
  BlockingPool pool;
  std::set<int64_t> refreshed;
  std::set<int64_t> watched;
};

TEST_F(StartupRefreshTest, AtMostThreeAtOnceAndEveryOutcomeCounted) {
  std::vector<int64_t> ids;
  for (const char* name : {"a", "b", "c", "d", "e"}) ids.push_back(add(name));
  auto summary = startup_sync(catalogue.db(), recording([&](int64_t id) {
                                // The fifth source throws and the second returns false; both count
                                // as failed, which leaves three synced.
                                if (id == ids[4]) throw std::runtime_error("boom");
                                return id != ids[1];
                              }),
                              pool, clock);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(max_running, 3);
  EXPECT_EQ(refreshed, std::set<int64_t>(ids.begin(), ids.end()));
  EXPECT_EQ(summary->sources_synced, 3u);
  EXPECT_EQ(summary->sources_failed, 2u);  // one failed, one ended abnormally
  EXPECT_EQ(summary->sources_skipped, 0u);
  EXPECT_GE(summary->duration_ms, 80u);  // two rounds of 40 ms at least
  EXPECT_TRUE(watched.empty());
}

TEST_F(StartupRefreshTest, RecentSlowIndexesAreOnlyWatchedAndOthersIgnored) {
  // An age of 10 s is 10000 ms, below four times the 5000 ms run, so this source is watched and
  // counted as skipped.
  const int64_t recent = add("recent", 10, 5000);
  const int64_t due = add("due", 20, 5000);  // 20000 is not below 20000
  const int64_t removing = add("removing");
  catalogue.exec("UPDATE sources SET sync_status = 'removing' WHERE id = ?1", removing);
  catalogue.add_remote_source("cloud", "Drive", "acct");

  auto summary = startup_sync(catalogue.db(), recording([](int64_t) { return true; }), pool, clock);
  ASSERT_TRUE(summary);
  EXPECT_EQ(refreshed, std::set<int64_t>{due});
  EXPECT_EQ(watched, std::set<int64_t>{recent});
  EXPECT_EQ(Json(*summary)["sourcesSkipped"], 1);
  EXPECT_EQ(Json(*summary)["sourcesSynced"], 1);
}

TEST_F(StartupRefreshTest, NoLocalSourceAnswersZeros) {
  catalogue.add_remote_source("network", "Dav", "https://dav");
  auto summary = startup_sync(catalogue.db(), recording([](int64_t) { return true; }), pool, clock);
  ASSERT_TRUE(summary);
  // Comparing the dumped text also fixes the order of the fields, and needs a duration of exactly
  // 0.
  EXPECT_EQ(Json(*summary).dump(),
            R"({"sourcesSynced":0,"sourcesFailed":0,"sourcesSkipped":0,"durationMs":0})");
  EXPECT_TRUE(refreshed.empty() && watched.empty());
}

}  // namespace
}  // namespace kendrivel::sources
