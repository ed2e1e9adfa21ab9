// What happens when the main window is destroyed: the temporary extraction folder goes, and so
// does a stale MCP endpoint file.
#pragma once

namespace kendrivel::runtime {

// The window-destroyed handler: both clean-up steps, failures logged.
void on_main_window_destroyed();

}  // namespace kendrivel::runtime
