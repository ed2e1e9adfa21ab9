// What happens when the main window is destroyed, at every end of the process: the temporary
// copies go (downloads, extracted members, previews), and so does a stale MCP endpoint file.
#pragma once

namespace kendrivel::runtime {

// The window-destroyed handler: both clean-up steps, failures logged. The copies are removed
// only when no other Kendrivel of this user shares the temporary folder; the last one to end
// removes them, else the next start does.
void on_main_window_destroyed();

}  // namespace kendrivel::runtime
