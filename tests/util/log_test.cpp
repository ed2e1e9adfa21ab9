/*
 * Checks the log that init_logging sets up in a fresh temporary directory by looking at the file
 * itself: how large it may grow, and from which level records are written.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kendrivel {
namespace {

TEST(Log, FullFileIsBegunAgainWithoutKeepingCopies) {
  testing::TempDir dir;
  ASSERT_TRUE(init_logging(dir.path()));
  const auto file = dir / "kendrivel.log";
  const std::string line(1000, 'x');
  spdlog::debug("below the level: {}", line);
  size_t written = 0;
  // Each round counts 1040 bytes, 1000 for the line and 40 for the rest of the record; the extra
  // 64 KiB carries the loop past the limit.
  while (written < kLogFileMaxBytes + 64 * 1024) {
    spdlog::info("filler {}", line);
    written += line.size() + 40;
  }
  spdlog::info("after the limit");
  spdlog::default_logger()->flush();

  EXPECT_LT(std::filesystem::file_size(file), kLogFileMaxBytes);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(Log, RecordsOfLevelInfoAndAboveReachTheFile) {
  testing::TempDir dir;
  ASSERT_TRUE(init_logging(dir.path()));
  spdlog::debug("quiet line");
  spdlog::info("loud line");
  const std::string text = testing::read_file(dir / "kendrivel.log");
  EXPECT_NE(text.find("loud line"), std::string::npos);
  EXPECT_EQ(text.find("quiet line"), std::string::npos);
}

}  // namespace
}  // namespace kendrivel
