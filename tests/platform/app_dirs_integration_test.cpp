// The application's folders under the XDG base folders, and the file log in the state folder.
#include <gtest/gtest.h>

#include "platform/app_dirs.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace kendrivel::platform {
namespace {

using testing::ScopedEnv;

// XDG_DATA_HOME is unset, XDG_STATE_HOME empty and XDG_CACHE_HOME relative, and all three fall
// back to the default under HOME. Only an absolute value replaces it.
TEST(AppDirsTest, FollowTheXdgVariablesOrTheirDefaultsUnderHome) {
  testing::TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  {
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv state("XDG_STATE_HOME", "");
    // The XDG specification has relative paths ignored; following one would make the folder depend
    // on the working directory.
    ScopedEnv cache("XDG_CACHE_HOME", "relative/is/ignored");
    EXPECT_EQ(*app_data_dir(), dir / ".local/share/com.kendrivel");
    EXPECT_EQ(*app_state_dir(), dir / ".local/state/com.kendrivel");
    EXPECT_EQ(*app_cache_dir(), dir / ".cache/com.kendrivel");
  }
  ScopedEnv data("XDG_DATA_HOME", (dir / "d").string());
  EXPECT_EQ(*app_data_dir(), dir / "d/com.kendrivel");
}

TEST(AppDirsTest, NoHomeAndNoXdgIsAnError) {
  // HOME alone would still give .local/share, so both variables have to go before no base is left.
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  EXPECT_FALSE(app_data_dir());
}

TEST(LogTest, WritesTheFileLogNamedKendrivel) {
  testing::TempDir dir;
  ASSERT_TRUE(init_logging(dir / "state"));
  spdlog::warn("log_test: hello");
  // The file is read back right away, so lines the logger still buffers have to reach it first.
  spdlog::default_logger()->flush();
  const std::string text = testing::read_file(dir / "state/kendrivel.log");
  EXPECT_NE(text.find("log_test: hello"), std::string::npos);
  EXPECT_EQ(spdlog::default_logger()->name(), "kendrivel");
}

}  // namespace
}  // namespace kendrivel::platform
