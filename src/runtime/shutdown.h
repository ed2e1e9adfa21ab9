// What happens when the main window is destroyed: the temporary extraction folder goes, and so
// does a stale MCP endpoint file.
#pragma once

#include "util/result.h"

namespace kendrivel::lib {

// Removes "kendrivel-extracted" in the private temporary folder with everything inside it;
// succeeds without doing anything when it is not there.
Status cleanup_temp_extractions();

// The window-destroyed handler: both clean-up steps, failures logged.
void on_main_window_destroyed();

}  // namespace kendrivel::lib
