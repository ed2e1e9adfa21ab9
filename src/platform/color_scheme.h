// The desktop's light or dark appearance, which the interface follows in its "Follow System"
// mode: the freedesktop portal's org.freedesktop.appearance color-scheme, read through
// org.freedesktop.portal.Settings on the session bus and followed through its SettingChanged
// signal; where no portal answers, GTK's own settings (GTK_THEME, then the user's and the
// system's gtk-3.0/settings.ini: gtk-application-prefer-dark-theme, else a theme name ending
// in "-dark"), followed as the user's file changes.
#pragma once

#include <functional>
#include <memory>

namespace kendrivel::platform {

// Whether the desktop asks applications for a dark appearance now. Never fails: a desktop that
// says nothing asks for light.
bool desktop_prefers_dark();

class ColorSchemeWatch {
 public:
  virtual ~ColorSchemeWatch() = default;
};

// Calls `changed` with the new preference each time it changes, on the thread that runs the
// default GLib main context, until the watch is destroyed.
std::unique_ptr<ColorSchemeWatch> watch_color_scheme(
    std::function<void(bool prefers_dark)> changed);

}  // namespace kendrivel::platform
