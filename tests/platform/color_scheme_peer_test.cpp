// The desktop's light or dark appearance: read from a stand-in of the freedesktop settings
// portal on a private session bus (python3-dbus) and followed through its SettingChanged
// signal, and, where no portal answers, read from GTK's settings and followed as the user's
// settings file changes.
#include "platform/color_scheme.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "support/desktop_peers.h"
#include "support/temp_dir.h"

namespace kendrivel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the default main context until the watch has told a preference, up to the deadline.
std::optional<bool> next_change(std::optional<bool>& told) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!told && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    if (!told) g_usleep(10'000);
  }
  std::optional<bool> seen = told;
  told.reset();
  return seen;
}

class ColorScheme : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  testing::ScopedEnv theme_{"GTK_THEME", std::nullopt};
};

TEST_F(ColorScheme, ThePortalsAppearanceIsReadAndFollowed) {
  testing::SettingsPortalBus portal(dir_.path(), 1);
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", portal.address());
  // GTK's settings say the opposite: the portal wins.
  testing::write_file(dir_.path() / "config" / "gtk-3.0" / "settings.ini",
                      "[Settings]\ngtk-application-prefer-dark-theme=0\n");
  EXPECT_TRUE(desktop_prefers_dark());

  std::optional<bool> told;
  auto watch = watch_color_scheme([&](bool dark) { told = dark; });
  auto set_scheme = [&](uint32_t scheme) { portal.set_color_scheme(scheme); };
  set_scheme(2);  // light
  EXPECT_EQ(next_change(told), std::optional<bool>(false));
  EXPECT_FALSE(desktop_prefers_dark());
  set_scheme(1);  // dark
  EXPECT_EQ(next_change(told), std::optional<bool>(true));
  set_scheme(0);  // no preference: light
  EXPECT_EQ(next_change(told), std::optional<bool>(false));
}

TEST_F(ColorScheme, WithoutAPortalGtksSettingsAreReadAndFollowed) {
  // A bus where no portal runs.
  testing::FileManagerBus no_portal(dir_.path() / "record", false);
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", no_portal.address());
  const fs::path settings = dir_.path() / "config" / "gtk-3.0" / "settings.ini";
  testing::write_file(settings, "[Settings]\ngtk-application-prefer-dark-theme=1\n");
  EXPECT_TRUE(desktop_prefers_dark());

  std::optional<bool> told;
  auto watch = watch_color_scheme([&](bool dark) { told = dark; });
  testing::write_file(settings, "[Settings]\ngtk-theme-name=Adwaita\n");
  EXPECT_EQ(next_change(told), std::optional<bool>(false));
  testing::write_file(settings, "[Settings]\ngtk-theme-name=Adwaita-dark\n");
  EXPECT_EQ(next_change(told), std::optional<bool>(true));

  // GTK_THEME names the theme above every file.
  testing::ScopedEnv light("GTK_THEME", "Adwaita");
  EXPECT_FALSE(desktop_prefers_dark());
  testing::ScopedEnv dark("GTK_THEME", "Adwaita:dark");
  EXPECT_TRUE(desktop_prefers_dark());
}

}  // namespace
}  // namespace kendrivel::platform
