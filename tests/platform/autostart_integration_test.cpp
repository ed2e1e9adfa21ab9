// Start at login as an XDG autostart entry in a private XDG_CONFIG_HOME: turned on and off, read
// back by the desktop's own readers (desktop-file-validate, and GIO's `gio launch`, which starts
// the entry's program), for executables whose paths need the entry's quoting.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/autostart.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;

class AutostartTest : public ::testing::Test {
 protected:
  fs::path entry() const { return config.path() / "autostart" / "com.kendrivel.desktop"; }

  testing::TempDir config;
  ScopedEnv config_home{"XDG_CONFIG_HOME", config.path().string()};
};

TEST_F(AutostartTest, TurnsOnAndOffAndAHiddenEntryCountsAsOff) {
  EXPECT_EQ(autostart_enabled(), false);
  ASSERT_TRUE(disable_autostart());  // nothing to remove
  ASSERT_TRUE(enable_autostart("/opt/kendrivel/kendrivel"));
  EXPECT_EQ(autostart_enabled(), true);
  ASSERT_TRUE(enable_autostart("/opt/kendrivel/kendrivel"));  // again: the same one entry
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()),
            1);

  testing::ChildProcess validate({"desktop-file-validate", entry().string()});
  EXPECT_EQ(validate.wait(20s), 0) << validate.stdout_text() << validate.stderr_text();

  ASSERT_TRUE(disable_autostart());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(autostart_enabled(), false);

  // A user who turned the entry off in the desktop's settings leaves it hidden.
  ASSERT_TRUE(enable_autostart("/opt/kendrivel/kendrivel"));
  std::ofstream(entry(), std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(autostart_enabled(), false);
}

TEST_F(AutostartTest, TheEntryStartsTheExecutableWhateverItsPath) {
  for (const std::string folder : {"plain", "with space", "quote\" dollar$ tick` back\\slash"}) {
    SCOPED_TRACE(folder);
    testing::TempDir programs;
    const fs::path executable = programs.path() / folder / "kendrivel";
    const fs::path started = programs.path() / "started";
    fs::create_directories(executable.parent_path());
    std::ofstream(executable) << "#!/bin/sh\necho started > '" << started.string() << "'\n";
    fs::permissions(executable, fs::perms::owner_all);
    ASSERT_TRUE(enable_autostart(executable));

    testing::ChildProcess launch({"gio", "launch", entry().string()});
    EXPECT_EQ(launch.wait(20s), 0) << launch.stderr_text();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(fs::exists(started)) << testing::read_file(entry());
  }
}

// "%" starts a field code: a literal one is doubled. (GIO looks for the program before it reads
// field codes, so it cannot start such a path; the text is checked instead.)
TEST_F(AutostartTest, APercentSignIsDoubled) {
  ASSERT_TRUE(enable_autostart("/opt/100% sure/kendrivel"));
  EXPECT_NE(testing::read_file(entry()).find("\nExec=\"/opt/100%% sure/kendrivel\"\n"),
            std::string::npos);
}

TEST_F(AutostartTest, APathThatNoEntryCanHoldIsRefused) {
  const auto refused = enable_autostart("/opt/new\nline/kendrivel");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ErrorCode::kInvalidArgument);
  EXPECT_FALSE(fs::exists(entry()));
}

}  // namespace
}  // namespace kendrivel::platform
