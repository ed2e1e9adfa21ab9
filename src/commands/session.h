// The saved window session (tabs and the two-pane layout) and the compaction of the catalogue:
// the records pass through unchecked, the tables' constraints being their only guard.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "persistence/maintenance.h"
#include "persistence/store.h"
#include "persistence/tab_session.h"
#include "persistence/tab_session_json.h"
#include "util/event_sink.h"
#include "util/result.h"
#include "util/task_runner.h"

namespace kendrivel::commands {

Result<std::vector<persistence::TabSnapshot>> load_tab_session(const persistence::Database& db);
// Replaces the saved tabs as one step: a refused tab keeps the previous list.
Status save_tab_session(const std::vector<persistence::TabSnapshot>& tabs,
                        const persistence::Database& db);
// The layout, or null when its row is missing.
Result<Json> load_pane_state(const persistence::Database& db);
Status save_pane_state(const persistence::PaneStateSnapshot& pane, const persistence::Database& db);

// reclaimableBytes, liveBytes, availableBytes, neededBytes, fits.
Result<Json> get_compaction_estimate(const persistence::Database& db);
// Posts the compaction to the runner and answers at once; its progress and outcome
// reach the interface as events.
Status compact_database(std::shared_ptr<EventSink> events, const persistence::Database& db,
                        TaskRunner& runner);

}  // namespace kendrivel::commands
