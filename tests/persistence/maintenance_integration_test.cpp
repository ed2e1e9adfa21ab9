/*
 * Runs reclaiming and routine maintenance on database files in a temporary directory and judges
 * them by the freelist count and the sizes on disk. Each case builds a catalogue with free pages,
 * notes its figures, acts and compares. The incremental cases first assert that enough pages are
 * free, since the later checks would prove little without them.
 */
#include "persistence/maintenance.h"

#include <gtest/gtest.h>

#include "support/large_catalogue.h"
#include "support/temp_dir.h"

namespace kendrivel::persistence {
namespace {

using namespace std::chrono_literals;
using testing::catalogue_with_free_pages;
using testing::TempDir;

constexpr int kBallastMib = 272;  // a little above the 256 MiB a reclaim needs to be worthwhile

// The lambda copies the pointer, not the counter, so the counter must outlive the probe.
DiskSpaceProbe fixed_space(uint64_t bytes, int* calls = nullptr) {
  return [=](const std::filesystem::path&) -> Result<uint64_t> {
    if (calls != nullptr) ++*calls;
    return bytes;
  };
}

// An error reads as size 0, so the log check below accepts an emptied log and an absent one alike.
uint64_t file_size_of(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

TEST(Reclaim, IncrementalModeFreesChunksUntilTheFreelistIsEmpty) {
  TempDir dir;
  const auto file = dir / "kendrivel.db";
  auto db = catalogue_with_free_pages(file, /*incremental=*/true, kBallastMib);
  ASSERT_EQ(read_auto_vacuum(db).value(), AutoVacuumMode::kIncremental);
  auto stats = database_size_stats(db).value();
  ASSERT_GT(stats.freelist_count, 65'536u) << "more than one chunk of 50,000 pages";

  int probe_calls = 0;
  // The probe would report no free space at all, so success here cannot depend on it.
  auto outcome = reclaim_disk_space(db, /*live_limit=*/true, fixed_space(0, &probe_calls));
  ASSERT_TRUE(outcome) << outcome.error().message();
  const auto* done = std::get_if<ReclaimDone>(&*outcome);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(probe_calls, 0) << "incremental mode needs no free-space check";
  EXPECT_GE(done->size_before - done->size_after, uint64_t{256} << 20);
  EXPECT_EQ(done->size_after, file_size_of(file));
  EXPECT_EQ(database_size_stats(db).value().freelist_count, 0u);
  EXPECT_EQ(file_size_of(dir / "kendrivel.db-wal"), 0u) << "log checkpointed with truncation";
}

TEST(Maintenance, FreesAtMostTwoThousandPagesPerRun) {
  TempDir dir;
  auto incremental = catalogue_with_free_pages(dir / "inc.db", true, 16);
  const auto before = database_size_stats(incremental).value().freelist_count;
  ASSERT_GT(before, 2000u);
  ASSERT_TRUE(run_maintenance(incremental));
  // Starting above 2000 leaves at least one page free, so a drop of exactly 2000 shows the cap and
  // not an exhausted list.
  EXPECT_EQ(database_size_stats(incremental).value().freelist_count, before - 2000);

  auto plain = catalogue_with_free_pages(dir / "plain.db", false, 16);
  const auto plain_before = database_size_stats(plain).value().freelist_count;
  auto ran = run_maintenance(plain);
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(database_size_stats(plain).value().freelist_count, plain_before)
      << "the incremental vacuum has no effect outside incremental mode";
}

}  // namespace
}  // namespace kendrivel::persistence
