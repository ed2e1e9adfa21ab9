// The application: assembles the facilities (log, configuration, test mode), runs the start-up
// sequence, opens the window "main" (unless headless) and runs the main loop until an exit is
// requested.
#pragma once

#include "runtime/command_router.h"

namespace kendrivel::app {

// Runs the application to its end and ends the process with its exit code; answers only when
// start-up fails, with the code to exit with.
int run();

// Ends the main loop with the exit code; safe from any thread.
void request_exit(int code);

}  // namespace kendrivel::app
