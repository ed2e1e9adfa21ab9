// Work that must run on the thread of the GLib main loop (GTK and the web view), posted from
// any thread.
#pragma once

#include <functional>

namespace kendrivel::app {

void run_on_main(std::function<void()> work);

// Runs the work on the main thread and waits for it to end. Answers false when the work was
// dropped without running (the loop went away first).
bool run_on_main_and_wait(std::function<void()> work);

}  // namespace kendrivel::app
