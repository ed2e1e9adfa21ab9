// The application's icon, rendered at build time from resources/icons/kendrivel.svg and built
// into the executable as a 256 × 256 PNG: the picture of the window and of the tray.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kendrivel::app {

// The icon scaled to size × size pixels; the caller owns the reference.
GdkPixbuf* app_icon(int size);

}  // namespace kendrivel::app
