/*
 * Compares available_disk_space with what df prints for the same folder, and checks the error for
 * a missing one.
 */
#include "platform/disk_space.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kendrivel::platform {
namespace {

// What df(1) reports as available to the user for the folder's volume.
uint64_t df_available(const std::filesystem::path& folder) {
  // -B1 makes df count in bytes, and tail drops the column heading so that only the number is
  // parsed.
  std::string command = "df -B1 --output=avail '" + folder.string() + "' | tail -n 1";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  char buffer[64] = {};
  EXPECT_NE(fgets(buffer, sizeof buffer, pipe), nullptr);
  pclose(pipe);
  return std::strtoull(buffer, nullptr, 10);
}

TEST(AvailableDiskSpace, AgreesWithDf) {
  testing::TempDir dir;
  auto available = available_disk_space(dir.path());
  ASSERT_TRUE(available) << available.error().message();
  const uint64_t expected = df_available(dir.path());
  const uint64_t tolerance = uint64_t{256} << 20;  // other processes write beside this test
  // The values are unsigned, so the smaller is taken from the larger; the other way round would
  // wrap to a huge number. The tolerance is 256 * 2^20 = 268435456 bytes.
  EXPECT_LT(*available > expected ? *available - expected : expected - *available, tolerance)
      << *available << " vs " << expected;
}

TEST(AvailableDiskSpace, MissingFolderGivesTheSystemMessage) {
  testing::TempDir dir;
  auto available = available_disk_space(dir / "missing");
  ASSERT_FALSE(available);
  EXPECT_NE(available.error().message().find("No such file or directory"), std::string::npos)
      << available.error().message();
}

}  // namespace
}  // namespace kendrivel::platform
