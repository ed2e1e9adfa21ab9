/*
 * Tells which state keys are available and bundles the managed objects for the source services.
 * Keys of members that exist from construction answer true, those of optional or pointer members
 * depend on whether they are set, and an unknown key answers false.
 */
#include "commands/app_state.h"

namespace kendrivel::commands {

bool is_managed(const AppState& state, std::string_view key) {
  if (key == "app") return true;
  if (key == "db") return state.db.has_value();
  if (key == "searchOrchestrator" || key == "orchestrator" || key == "syncCancellation" ||
      key == "registry" || key == "lock") {
    return true;
  }
  if (key == "intervalTx") return state.interval_tx.has_value();
  if (key == "mcp") return state.mcp != nullptr;
  if (key == "watcher" || key == "taskManager") return state.indexing != nullptr;
  return false;
}

sources::RemoteSyncContext remote_sync_context(const AppState& state) {
  // Dereferences db without a test, so a command that gets here must list "db" among its state
  // keys.
  return {*state.db, state.events, *state.tasks, state.sync_cancellation, state.remote_sync};
}

sources::SourceContext source_context(const AppState& state) {
  return {*state.db,         state.events,    state.search,
          *state.indexing,   *state.tasks,    state.sync_cancellation,
          state.remote_sync, state.connectors};
}

}  // namespace kendrivel::commands
