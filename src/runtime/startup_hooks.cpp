/*
 * Logs an info line naming the sync scheduler as not available; the database argument is not used.
 */
#include "runtime/startup_hooks.h"

#include <spdlog/spdlog.h>

namespace kendrivel::runtime::hooks {
namespace {

void skipped(const char* step) { spdlog::info("setup: {}: not available in this build", step); }

}  // namespace

void start_sync_scheduler(const persistence::Database&) { skipped("sync scheduler"); }

}  // namespace kendrivel::runtime::hooks
