// Test helper: the conventions of the SIGKILL trials, which kill the real executable at random
// moments and check what the next start finds. KENDRIVEL_KILL_TRIALS sets the trials per case
// (20 unless set) and KENDRIVEL_KILL_SEED the seed of the moments (random unless set; a test
// prints the seed it used, so that a failing run can be repeated).
#pragma once

#include <sys/types.h>

#include <string>

#include "persistence/store.h"

namespace kendrivel::testing {

int kill_trials();
unsigned kill_seed();

// Kills the app and every process it started (it leads its own process group): a content
// indexer it ran must not go on writing into the data folder that the next trial resets.
void kill_app_group(pid_t app);

// What PRAGMA integrity_check answers on the writer ("ok" for a sound file), or the error.
std::string integrity_check(const persistence::Database& db);

}  // namespace kendrivel::testing
