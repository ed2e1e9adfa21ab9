// The tooltip of the notification-area icon, which tells whether a synchronisation is running.
// The desktop host installs the setter once its icon exists; without one (no display, tests)
// an update does nothing. Each call sets the text outright: the last call wins.
#pragma once

#include <functional>

namespace kendrivel {

// "Kendrivel - Syncing..." while `syncing`, else "Kendrivel". Never fails; safe from any thread,
// and returns once the tooltip shows the text.
void update_tray_tooltip(bool syncing);

// Installs the function that shows a tooltip text; an empty function removes it.
void set_tray_tooltip_setter(std::function<void(const char* text)> setter);

}  // namespace kendrivel
