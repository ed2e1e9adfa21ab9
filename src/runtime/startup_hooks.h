// Start-up steps whose subsystems are not part of this build yet, one named hook each, in the
// order start-up calls them. Each logs that it was skipped; when its subsystem lands, the hook
// is replaced by the real call.
#pragma once

#include <filesystem>

#include "cloud/sync_interval.h"
#include "persistence/store.h"
#include "util/event_sink.h"

namespace kendrivel::runtime::hooks {

// Step 11: the periodic sync scheduler (never in end-to-end mode).
void start_sync_scheduler(const persistence::Database& db);

}  // namespace kendrivel::runtime::hooks
