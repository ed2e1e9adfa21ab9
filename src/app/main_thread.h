// Work that must run on the thread of the GLib main loop (GTK and the web view), posted from
// any thread.
#pragma once

#include <functional>

namespace kendrivel::app {

void run_on_main(std::function<void()> work);

}  // namespace kendrivel::app
