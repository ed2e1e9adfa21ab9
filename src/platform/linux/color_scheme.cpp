/*
 * Tells whether the desktop prefers dark colours and reports later changes. The settings portal on
 * the session bus is asked first; without an answer, GTK's environment variable and settings files
 * decide. LinuxColorSchemeWatch follows one source, chosen at construction: the portal's signal if
 * the portal answered, otherwise the user's GTK settings file. Both callbacks end in take, which
 * passes on real changes only.
 */
#include "platform/color_scheme.h"

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "platform/linux/glib_text.h"
#include "util/env.h"

namespace kendrivel::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
// A portal answers at once; a desktop without one must not hold the window's start up.
constexpr int kPortalTimeoutMs = 1000;

// The portal's value: 1 asks for dark, 2 for light, 0 says nothing.
std::optional<bool> dark_of_portal_value(GVariant* value) {
  // Read answers the value inside a variant, ReadOne and the signal as it is.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    // The inner value comes with its own reference, so the outer one can be released at once. The
    // function uses up the caller's reference on each path.
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (value == nullptr) return std::nullopt;
  std::optional<bool> dark;
  // Only 1 gives true; 0 and 2 both give false. A portal without a preference therefore still
  // counts as an answer, and GTK's files are not asked. A value of another type leaves the result
  // empty.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) dark = g_variant_get_uint32(value) == 1;
  g_variant_unref(value);
  return dark;
}

// Returns a reference the caller must release, or null when there is no session bus.
GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) g_clear_error(&error);
  return bus;
}

std::optional<bool> portal_prefers_dark(GDBusConnection* bus) {
  // ReadOne is the newer method; a portal that does not know it fails the call with an error
  // outside the list below, and Read is tried next.
  for (const char* method : {"ReadOne", "Read"}) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kSettingsInterface, method,
                                    g_variant_new("(ss)", kAppearance, kColorScheme), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      // No portal on the bus: asking again by the older name would only wait again.
      const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                          g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
      g_clear_error(&error);
      if (absent) return std::nullopt;
      continue;
    }
    GVariant* value = nullptr;
    // This takes a new reference to the value, so the reply can go before the value is read;
    // dark_of_portal_value releases it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    if (auto dark = dark_of_portal_value(value)) return dark;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string user_gtk_settings_file() {
  // An empty XDG_CONFIG_HOME counts as unset.
  if (auto config = env_value("XDG_CONFIG_HOME"); config && !config->empty()) {
    return *config + "/gtk-3.0/settings.ini";
  }
  return env_value("HOME").value_or("") + "/.config/gtk-3.0/settings.ini";
}

// The colon form is GTK_THEME's way to name a variant, as in "Adwaita:dark"; the others are theme
// names such as "Adwaita-dark".
bool theme_name_is_dark(std::string_view theme) {
  return theme.ends_with("-dark") || theme.ends_with("-Dark") || theme.ends_with(":dark");
}

// GTK's preference in one settings file, when the file says anything about it.
std::optional<bool> gtk_file_prefers_dark(const std::string& file) {
  GKeyFile* keys = g_key_file_new();
  std::optional<bool> dark;
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    GError* error = nullptr;
    const gboolean prefer =
        g_key_file_get_boolean(keys, "Settings", "gtk-application-prefer-dark-theme", &error);
    // The error tells a missing or malformed key from a stored false, as both return FALSE.
    if (error == nullptr) {
      dark = prefer != FALSE;
    } else {
      g_clear_error(&error);
    }
    GText theme(g_key_file_get_string(keys, "Settings", "gtk-theme-name", nullptr));
    // Either setting can ask for dark: a stored true stays true with the theme "Adwaita". A theme
    // name alone also settles the answer, here as false. With neither key the result stays empty
    // and the caller goes on to its next source.
    if (theme) dark = dark.value_or(false) || theme_name_is_dark(theme.get());
  }
  g_key_file_free(keys);
  return dark;
}

bool gtk_prefers_dark() {
  // A theme forced through the environment overrides both files, even when its name is not a dark
  // one.
  if (auto theme = env_value("GTK_THEME"); theme && !theme->empty()) {
    return theme_name_is_dark(*theme);
  }
  if (auto dark = gtk_file_prefers_dark(user_gtk_settings_file())) return *dark;
  return gtk_file_prefers_dark("/etc/gtk-3.0/settings.ini").value_or(false);
}

class LinuxColorSchemeWatch final : public ColorSchemeWatch {
 public:
  // The callbacks get a bare pointer to this object, so it must not move and must undo its
  // registrations before it goes.
  LinuxColorSchemeWatch(std::function<void(bool)> changed, bool current)
      : changed_(std::move(changed)), current_(current) {
    bus_ = session_bus();
    // Only whether the portal answers matters here; the starting value was passed in as current.
    if (bus_ != nullptr && portal_prefers_dark(bus_).has_value()) {
      // The last match argument compares the signal's first parameter, so changes in other
      // namespaces are not delivered.
      subscription_ = g_dbus_connection_signal_subscribe(
          bus_, nullptr, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
          G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, this, nullptr);
      return;
    }
    GFile* file = g_file_new_for_path(user_gtk_settings_file().c_str());
    GError* error = nullptr;
    monitor_ = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, &error);
    g_object_unref(file);
    if (monitor_ == nullptr) {
      spdlog::info("color scheme: GTK's settings not followed: {}", error->message);
      g_clear_error(&error);
      return;
    }
    g_signal_connect(monitor_, "changed", G_CALLBACK(on_file_changed), this);
  }

  ~LinuxColorSchemeWatch() override {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    if (monitor_ != nullptr) {
      g_file_monitor_cancel(monitor_);
      // Dropping our reference need not destroy the monitor if something else holds one, so the
      // handler is disconnected explicitly.
      g_signal_handlers_disconnect_by_data(monitor_, this);
      g_object_unref(monitor_);
    }
    if (bus_ != nullptr) g_object_unref(bus_);
  }

 private:
  // One save can raise several file events; comparing with the last value makes them at most one
  // call per change. The value is stored before the call, so the callback runs with the state
  // already updated.
  void take(bool dark) {
    if (dark == current_) return;
    current_ = dark;
    changed_(dark);
  }

  static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer self) {
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // "&s" borrows the strings from parameters, while "v" hands over a reference that both paths
    // below must release.
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    if (std::string_view(key) != kColorScheme) {
      g_variant_unref(value);
      return;
    }
    // A value that says nothing asks for light.
    static_cast<LinuxColorSchemeWatch*>(self)->take(dark_of_portal_value(value).value_or(false));
  }

  static void on_file_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event,
                              gpointer self) {
    // The done hint is awaited rather than each single change, which could show a half-written
    // file. Deletion counts too, since the system-wide file may then decide.
    if (event != G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT && event != G_FILE_MONITOR_EVENT_CREATED &&
        event != G_FILE_MONITOR_EVENT_DELETED) {
      return;
    }
    static_cast<LinuxColorSchemeWatch*>(self)->take(gtk_prefers_dark());
  }

  std::function<void(bool)> changed_;
  bool current_;
  GDBusConnection* bus_ = nullptr;
  // 0 stands for no subscription; the destructor relies on it.
  guint subscription_ = 0;
  GFileMonitor* monitor_ = nullptr;
};

}  // namespace

bool desktop_prefers_dark() {
  if (GDBusConnection* bus = session_bus()) {
    auto dark = portal_prefers_dark(bus);
    g_object_unref(bus);
    if (dark) return *dark;
  }
  return gtk_prefers_dark();
}

// The current preference is read before the watch is set up and serves as the value that later
// changes are compared with.
std::unique_ptr<ColorSchemeWatch> watch_color_scheme(std::function<void(bool)> changed) {
  return std::make_unique<LinuxColorSchemeWatch>(std::move(changed), desktop_prefers_dark());
}

}  // namespace kendrivel::platform
