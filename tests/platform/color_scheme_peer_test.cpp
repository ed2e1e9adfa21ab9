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

constexpr const char* kPortalService =
    R"py(# A stand-in of the settings portal: org.freedesktop.portal.Settings on
# /org/freedesktop/portal/desktop, whose org.freedesktop.appearance color-scheme starts at the
# first argument; the test changes it through SetColorScheme, which signals SettingChanged as
# the portal does. Prints "<bus address> <pid>" once it is ready; SIGTERM ends it.
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SETTINGS = "org.freedesktop.portal.Settings"


class Portal(dbus.service.Object):
    def __init__(self, bus, scheme):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.scheme = scheme

    def value(self, namespace, key):
        if namespace != "org.freedesktop.appearance" or key != "color-scheme":
            raise dbus.exceptions.DBusException(
                "not found", name="org.freedesktop.portal.Error.NotFound")
        return dbus.UInt32(self.scheme)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        return self.value(namespace, key)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        return dbus.types.Variant(self.value(namespace, key), variant_level=1)

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    @dbus.service.method("test.Portal", in_signature="u", out_signature="")
    def SetColorScheme(self, scheme):
        self.scheme = scheme
        self.SettingChanged("org.freedesktop.appearance", "color-scheme", dbus.UInt32(scheme))


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)  # noqa: F841
    Portal(bus, int(sys.argv[1]))
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print(os.environ["DBUS_SESSION_BUS_ADDRESS"], os.getpid(), flush=True)
    loop.run()


main()
)py";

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
  testing::write_file(dir_.path() / "portal.py", kPortalService);
  testing::SessionBusService portal(dir_.path() / "portal.py", {"1"});
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", portal.address());
  // GTK's settings say the opposite: the portal wins.
  testing::write_file(dir_.path() / "config" / "gtk-3.0" / "settings.ini",
                      "[Settings]\ngtk-application-prefer-dark-theme=0\n");
  EXPECT_TRUE(desktop_prefers_dark());

  std::optional<bool> told;
  auto watch = watch_color_scheme([&](bool dark) { told = dark; });
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(connection, nullptr) << error->message;
  auto set_scheme = [&](guint32 scheme) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "test.Portal", "SetColorScheme", g_variant_new("(u)", scheme), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);
  };
  set_scheme(2);  // light
  EXPECT_EQ(next_change(told), std::optional<bool>(false));
  EXPECT_FALSE(desktop_prefers_dark());
  set_scheme(1);  // dark
  EXPECT_EQ(next_change(told), std::optional<bool>(true));
  set_scheme(0);  // no preference: light
  EXPECT_EQ(next_change(told), std::optional<bool>(false));
  g_object_unref(connection);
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
