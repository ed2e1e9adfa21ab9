/*
 * Sets environment variables for the span of a block and checks what the end-to-end mode makes of
 * them. One variable turns the mode on, and the bridge address, headless flag and sync minute
 * count only while it is on. A refused address or minute then fails the whole read instead of
 * falling back to a default.
 */
#include "runtime/e2e_mode.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kendrivel::runtime {
namespace {

using testing::ScopedEnv;

TEST(E2EMode, PresentVariableTurnsTheModeOnEvenWhenEmpty) {
  {
    ScopedEnv e2e("KENDRIVEL_E2E", "");
    EXPECT_TRUE(e2e_mode_enabled());
  }
  {
    ScopedEnv e2e("KENDRIVEL_E2E", std::nullopt);
    EXPECT_FALSE(e2e_mode_enabled());
  }
  {
    // The bytes FF and FE cannot occur in UTF-8 text, and a variable holding them leaves the mode
    // off although it is present.
    ScopedEnv e2e("KENDRIVEL_E2E", "\xff\xfe");
    EXPECT_FALSE(e2e_mode_enabled());
  }
}

TEST(E2EMode, BridgeListensOnLoopbackAddressesOnly) {
  EXPECT_EQ(parse_bridge_address("127.0.0.1:0")->port, 0);
  EXPECT_EQ(parse_bridge_address("127.0.0.1:4000")->port, 4000);
  EXPECT_EQ(parse_bridge_address("[::1]:5")->ip, "::1");
  // Refused are wildcard and network addresses, a host name even if it means loopback, and a port
  // that is missing, not a number or above 65535, such as 70000.
  for (const char* bad : {"0.0.0.0:0", "192.168.1.2:80", "localhost:80", "127.0.0.1", "127.0.0.1:x",
                          "127.0.0.1:70000", "[::]:1", ""}) {
    EXPECT_FALSE(parse_bridge_address(bad).has_value()) << bad;
  }
}

TEST(E2EMode, BridgeHeadlessAndSchedulerNeedTheTestMode) {
  ScopedEnv bridge("KENDRIVEL_E2E_BRIDGE", "127.0.0.1:0");
  ScopedEnv headless("KENDRIVEL_E2E_HEADLESS", "1");
  ScopedEnv minute("KENDRIVEL_E2E_SYNC_MINUTE_SECONDS", "2");
  {
    ScopedEnv e2e("KENDRIVEL_E2E", std::nullopt);
    auto options = read_e2e_options();
    EXPECT_FALSE(options->bridge);
    EXPECT_FALSE(options->headless);
    EXPECT_FALSE(options->sync_minute);
  }
  {
    ScopedEnv e2e("KENDRIVEL_E2E", "1");
    auto options = read_e2e_options();
    EXPECT_TRUE(options->bridge);
    EXPECT_TRUE(options->headless);
    EXPECT_EQ(options->sync_minute, std::chrono::seconds(2));
  }
  // 0 and 61 are whole numbers out of range; the others fail for a fraction, sign or unit, so "+2"
  // is not read as 2.
  for (const char* bad : {"0", "61", "1.5", "-1", "+2", "2s"}) {
    ScopedEnv e2e("KENDRIVEL_E2E", "1");
    ScopedEnv wrong("KENDRIVEL_E2E_SYNC_MINUTE_SECONDS", bad);
    auto options = read_e2e_options();
    ASSERT_FALSE(options) << bad;
    EXPECT_NE(options.error().message().find("KENDRIVEL_E2E_SYNC_MINUTE_SECONDS"),
              std::string::npos);
  }
  {
    ScopedEnv e2e("KENDRIVEL_E2E", "1");
    ScopedEnv wide("KENDRIVEL_E2E_BRIDGE", "0.0.0.0:0");
    auto options = read_e2e_options();
    ASSERT_FALSE(options);
    EXPECT_NE(options.error().message().find("loopback"), std::string::npos);
  }
}

}  // namespace
}  // namespace kendrivel::runtime
