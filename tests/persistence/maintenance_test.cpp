/*
 * Checks the arithmetic and choices behind a reclaim on plain numbers, with no database open. Page
 * counts give free and live bytes, live bytes give the space a full vacuum needs, and that need,
 * set against the available space and an optional size limit, gives a refusal or none. Many cases
 * sit right at a border or at the top of uint64_t, where unsigned arithmetic could wrap.
 */
#include "persistence/maintenance.h"

#include <limits>

#include <gtest/gtest.h>

namespace kendrivel::persistence {
namespace {

constexpr uint64_t kGiB = 1'073'741'824;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(ReclaimDecision, WorthwhileFromFourKibPageFreelists) {
  struct Case {
    SizeStats stats;
    bool worthwhile;
  };
  const Case cases[] = {
      {{4096, 70'000, 65'535}, false},  // 268,431,360 bytes
      {{4096, 70'000, 65'536}, true},   // 268,435,456 bytes
      {{4096, 10, 0}, false},
      {{kMax, kMax, kMax}, true},  // the product saturates instead of wrapping to a small figure
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reclaim_worthwhile(c.stats), c.worthwhile) << c.stats.freelist_count;
  }
  EXPECT_EQ(live_bytes({4096, 10, 4}), 6u * 4096);
  // With 5 free pages out of 3, an unsigned 3 - 5 would wrap to a huge live size.
  EXPECT_EQ(live_bytes({4096, 3, 5}), 0u) << "floored at zero";
}

TEST(ReclaimDecision, FullVacuumNeedsLiveTimesOnePointTwoPlusOneGib) {
  // 1,073,741,824 * 1.2 is 1,288,490,188.8; one GiB more makes 2,362,232,012.8, and the fraction
  // is dropped.
  EXPECT_EQ(full_vacuum_needed_bytes(kGiB), 2'362'232'012u);
  EXPECT_EQ(full_vacuum_needed_bytes(2 * kGiB), 3'650'722'201u);
  EXPECT_EQ(full_vacuum_needed_bytes(4 * kGiB), 6'227'702'579u);
  EXPECT_EQ(full_vacuum_needed_bytes(10 * kGiB), 13'958'643'712u);
  EXPECT_EQ(full_vacuum_needed_bytes(kMax), kMax / 10 + kGiB) << "saturates, never wraps";
}

TEST(ReclaimDecision, FullVacuumRefusals) {
  const uint64_t four = 4 * kGiB;
  const uint64_t need_four = full_vacuum_needed_bytes(four);
  const uint64_t need_more = full_vacuum_needed_bytes(four + 1);
  struct Case {
    uint64_t live;
    uint64_t available;
    bool limit;
    std::optional<ReclaimSkipReason> refusal;
  };
  const Case cases[] = {
      {four, need_four, true, std::nullopt},  // at the limit, exactly enough
      {four + 1, kMax, true, ReclaimSkipReason::kLiveDataTooLarge},
      {four + 1, need_more, false, std::nullopt},  // the manual compaction has no limit
      {four + 1, 0, true, ReclaimSkipReason::kLiveDataTooLarge},  // the limit is tested first
      {kGiB, 2'362'232'012 - 1, false, ReclaimSkipReason::kInsufficientDisk},
  };
  for (const auto& c : cases) {
    auto refusal = full_vacuum_refusal(c.live, c.available, c.limit);
    // Must stop on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << c.live << " " << c.available;
    if (!refusal) continue;
    EXPECT_EQ(refusal->reason, *c.refusal);
    // Only the last row is refused for disk space, one byte short, so its figures can be written
    // out here.
    if (refusal->reason == ReclaimSkipReason::kInsufficientDisk) {
      EXPECT_EQ(refusal->needed_bytes, 2'362'232'012u);
      EXPECT_EQ(refusal->available_bytes, 2'362'232'011u);
    }
  }
}

TEST(ReclaimDecision, AutoVacuumModes) {
  EXPECT_EQ(auto_vacuum_mode_from(0), AutoVacuumMode::kNone);
  EXPECT_EQ(auto_vacuum_mode_from(1), AutoVacuumMode::kFull);
  EXPECT_EQ(auto_vacuum_mode_from(2), AutoVacuumMode::kIncremental);
  // A number outside 0 to 2 falls back to kNone.
  EXPECT_EQ(auto_vacuum_mode_from(7), AutoVacuumMode::kNone);
}

}  // namespace
}  // namespace kendrivel::persistence
