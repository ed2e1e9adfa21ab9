#include "commands/session.h"

#include <thread>

namespace kendrivel::commands {

Result<std::vector<persistence::TabSnapshot>> load_tab_session(const persistence::Database& db) {
  return persistence::read_tabs(db);
}

Status save_tab_session(const std::vector<persistence::TabSnapshot>& tabs,
                        const persistence::Database& db) {
  return persistence::write_tabs(db, tabs);
}

Result<Json> load_pane_state(const persistence::Database& db) {
  auto pane = persistence::read_pane_state(db);
  if (!pane) return std::unexpected(pane.error());
  return *pane ? Json(**pane) : Json(nullptr);
}

Status save_pane_state(const persistence::PaneStateSnapshot& pane,
                       const persistence::Database& db) {
  return persistence::write_pane_state(db, pane);
}

Result<Json> get_compaction_estimate(const persistence::Database& db) {
  auto estimate = persistence::estimate_compaction(db);
  if (!estimate) return std::unexpected(estimate.error());
  return persistence::to_json(*estimate);
}

Status compact_database(std::shared_ptr<EventSink> events, const persistence::Database& db) {
  // A compaction can rewrite the whole file: it runs outside the command pool, on a thread that
  // nobody waits for, so no command is held while it works.
  std::thread([events = std::move(events), db] {
    persistence::run_compaction(db, *events);
  }).detach();
  return {};
}

}  // namespace kendrivel::commands
