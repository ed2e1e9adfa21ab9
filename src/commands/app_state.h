// The objects that start-up puts under management so that commands can name them as state
// parameters by key ("db", "app", ...). Only what exists is here; each later service adds its
// member and its key.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "cloud/sync_interval.h"
#include "cloud/sync_registry.h"
#include "commands/global_hotkey.h"
#include "commands/mcp_switch.h"
#include "commands/native_drag.h"
#include "network/registry.h"
#include "operations/lock.h"
#include "persistence/store.h"
#include "search/orchestrator.h"
#include "sources/local_indexing.h"
#include "sources/local_sources.h"
#include "updater/update_service.h"
#include "util/event_sink.h"
#include "util/task_runner.h"

namespace kendrivel::commands {

struct AppState {
  std::optional<persistence::Database> db;  // "db"
  // The application handle's emit ("app"); the dispatcher checks names against the event table.
  std::shared_ptr<EventSink> events = std::make_shared<NullEventSink>();
  search::SearchOrchestrator search{};  // "searchOrchestrator", also "orchestrator"
  // The index runs ("taskManager") and the file watcher ("watcher") of local sources.
  std::shared_ptr<sources::LocalIndexing> indexing{};
  cloud::SyncCancellationRegistry sync_cancellation{};  // "syncCancellation"
  network::ConnectorRegistry connectors{};              // "registry"
  // The registered global hotkey, part of the application handle ("app"); without a display it
  // holds nothing.
  std::shared_ptr<commands::GlobalHotkeyState> hotkey =
      std::make_shared<commands::GlobalHotkeyState>(nullptr, nullptr);
  // Files dragged out of the window, part of the application handle ("app"); without a window
  // no drag starts.
  std::shared_ptr<commands::NativeDrag> drag =
      std::make_shared<commands::NativeDrag>(nullptr, std::make_shared<NullEventSink>());
  std::optional<cloud::SyncIntervalSender> interval_tx{};  // "intervalTx"
  // The synchronisation engine of each remote source kind, which "syncCancellation" runs.
  std::shared_ptr<sources::RemoteSyncRunners> remote_sync =
      std::make_shared<sources::RemoteSyncRunners>();
  std::shared_ptr<commands::McpServerControl> mcp{};  // "mcp"
  // The one file-operation lock that every command changing files holds ("lock").
  operations::LockManager lock{};
  // The runtime's task runner, where background work is posted.
  std::shared_ptr<TaskRunner> tasks = std::make_shared<TaskRunner>();
  // The application's own updates, part of the application handle ("app"): the updater's
  // configuration, its HTTP client and the restart. Without a configuration nothing is contacted.
  std::shared_ptr<const updater::UpdaterContext> updates =
      std::make_shared<updater::UpdaterContext>();
};

// The handles the source services share, taken from the managed state; needs "db", "watcher"
// and "taskManager".
sources::SourceContext source_context(const AppState& state);

// The remote synchronisation handles of the managed state; needs "db" and "syncCancellation".
sources::RemoteSyncContext remote_sync_context(const AppState& state);

// Whether the state object behind a state key is under management.
bool is_managed(const AppState& state, std::string_view key);

}  // namespace kendrivel::commands
