// The start-up sequence: open the catalogue (one process per data folder), seed the test mode,
// start the background work, read the start-up settings and put the shared objects under
// management, then let the desktop shell build its tray, hotkey and menu.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "cloud/sync_interval.h"
#include "cloud/sync_registry.h"
#include "mcp/server.h"
#include "models/keybindings.h"
#include "network/registry.h"
#include "operations/lock.h"
#include "persistence/store.h"
#include "platform/instance_lock.h"
#include "runtime/event_hub.h"
#include "search/orchestrator.h"
#include "sources/local_indexing.h"
#include "sources/remote_sync.h"
#include "sources/sync_scheduler.h"
#include "util/task_runner.h"

namespace kendrivel::runtime {

// The desktop facilities that start-up asks for last; absent without a display.
class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  virtual Status build_tray() = 0;
  virtual Status register_global_hotkey(const models::GlobalHotkeyDef& hotkey) = 0;
  virtual Status build_app_menu() = 0;
};

// The objects that commands name as parameters.
struct ManagedState {
  persistence::Database db;
  network::ConnectorRegistry connectors;
  std::shared_ptr<sources::LocalIndexing> indexing;  // the file watcher and the index runs
  operations::LockManager lock;
  cloud::SyncCancellationRegistry sync_cancellation;
  cloud::SyncIntervalSender interval_tx;
  search::SearchOrchestrator search;
  std::shared_ptr<EventHub> events;
  std::filesystem::path app_data_dir;
  models::GlobalHotkeyDef hotkey;
  std::shared_ptr<mcp::McpServerState> mcp;  // stopped until started
  // The process's task runner: the deferred migrations, source removals, the compaction, the
  // periodic maintenance and the heartbeats of the progress banner run on it.
  std::shared_ptr<TaskRunner> tasks;
  // The synchronisation engine of each remote source kind, and the periodic scheduler that
  // runs them (none in the test mode unless the test asks for it).
  std::shared_ptr<sources::RemoteSyncRunners> remote_sync =
      std::make_shared<sources::RemoteSyncRunners>();
  std::shared_ptr<sources::SyncScheduler> scheduler{};
};

struct Startup {
  platform::InstanceLock instance;  // held until the process ends
  // Nobody waits for the background tasks; the application ends without destroying its
  // Startup, and anything else that ends one (tests) waits for them with the state's runner.
  ManagedState state;
  std::unique_ptr<RepeatingTask> maintenance;  // the periodic catalogue maintenance
};

struct SetupInputs {
  std::shared_ptr<EventHub> events;
  bool e2e_mode = false;
  DesktopShell* shell = nullptr;
  // Test mode only: the sync scheduler runs after all, with minutes of this length.
  std::optional<std::chrono::seconds> e2e_sync_minute{};
};

// Runs every step in order; the first step that fails ends start-up with its error.
Result<Startup> setup(const SetupInputs& inputs);

}  // namespace kendrivel::runtime
