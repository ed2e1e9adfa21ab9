// The tooltip of the notification-area icon, which tells whether a synchronisation is running.
// The desktop host installs the setter once its icon exists; without one (no display, tests)
// an update only counts the run.
#pragma once

#include <functional>

namespace kendrivel {

// A run calls it with true when it starts and with false when it ends: the tooltip says
// "Kendrivel - Syncing..." while any run that started has not ended, so overlapping runs (a cloud
// and a network one, two sources) keep it until the last ends, and "Kendrivel" after. Never
// fails; safe from any thread, and returns once the tooltip shows the text.
void update_tray_tooltip(bool syncing);

// Installs the function that shows a tooltip text; an empty function removes it.
void set_tray_tooltip_setter(std::function<void(const char* text)> setter);

}  // namespace kendrivel
