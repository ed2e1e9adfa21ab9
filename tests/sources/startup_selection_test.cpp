/*
 * Checks, without a database, the two decisions behind the refresh at start: which sources become
 * candidates, and whether a candidate was indexed recently enough to be skipped. As the cases pin
 * it, a skip needs a last run of at least 5000 ms and an age below four times that run's duration.
 */
#include "sources/startup_selection.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kendrivel::sources {
namespace {

using models::SyncStatus;

models::Source local_source(int64_t id, SyncStatus status) {
  models::Source source;
  source.id = id;
  source.sync_status = status;
  source.ignore_patterns = {"*.tmp"};
  source.last_synced_at = 50;
  source.details = models::LocalDetails{fmt::format("/data/{}", id), 7000};
  return source;
}

TEST(StartupSelection, KeepsLocalSourcesThatAreNotBeingRemoved) {
  models::Source cloud;
  cloud.id = 9;
  cloud.details = models::CloudDetails{};
  const std::vector<models::Source> sources = {local_source(1, SyncStatus::kError), cloud,
                                               local_source(2, SyncStatus::kRemoving),
                                               local_source(3, SyncStatus::kIdle)};

  // Candidates keep the order of the input: ids 1 and 3 remain, since an error status does not
  // exclude a source, while the cloud source and the one being removed drop out.
  const auto candidates = collect_startup_sources(sources);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].id, 1);
  EXPECT_EQ(candidates[1].id, 3);
  EXPECT_EQ(candidates[1].path, "/data/3");
  EXPECT_EQ(candidates[1].ignore_patterns, std::vector<std::string>{"*.tmp"});
  EXPECT_EQ(candidates[1].last_synced_at, 50);
  EXPECT_EQ(candidates[1].last_index_duration_ms, 7000);
}

TEST(StartupSelection, RecencyRule) {
  constexpr int64_t kNow = 1'000'000;
  struct Case {
    std::optional<int64_t> ended_ago;  // seconds before now
    std::optional<int64_t> duration_ms;
    bool skipped;
  };
  // The 4999 ms run at age 10 isolates the minimum duration: 10000 is below 4 * 4999 = 19996, so
  // the ratio alone would skip it.
  const std::vector<Case> cases = {
      {200, 60000, true},                            // 200000 < 240000
      {240, 60000, false},                           // equal is refreshed
      {10, 5000, true},          {10, 4999, false},  // short runs never skip
      {0, 4999, false},          {std::nullopt, 60000, false},
      {10, std::nullopt, false}, {-1, 60000, false},  // ended in the future: the age wraps
  };
  for (const Case& c : cases) {
    StartupCandidate candidate;
    if (c.ended_ago) candidate.last_synced_at = kNow - *c.ended_ago;
    candidate.last_index_duration_ms = c.duration_ms;
    EXPECT_EQ(recently_indexed(candidate, kNow), c.skipped)
        << c.ended_ago.value_or(-99) << " " << c.duration_ms.value_or(-99);
  }
}

}  // namespace
}  // namespace kendrivel::sources
