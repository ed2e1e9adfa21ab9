// The system's file dialog for the page's "open" operation: a folder or a file chosen by the
// user, asked on the GTK main thread over the main window.
#pragma once

#include "runtime/command_router.h"

namespace kendrivel::app {

class MainWindow;

// Handles `plugin:dialog|open` {options: {directory, multiple, title}}: answers the chosen path
// (a list of paths when `multiple`), or null when the user cancels.
void open_file_dialog(MainWindow* window, const Json& arguments, commands::ReplyCallback done);

}  // namespace kendrivel::app
