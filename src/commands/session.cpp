#include "commands/session.h"

#include "sources/catalogue_events.h"
#include "util/expected_macros.h"

namespace kendrivel::commands {

Result<std::vector<persistence::TabSnapshot>> load_tab_session(const persistence::Database& db) {
  return persistence::read_tabs(db);
}

Status save_tab_session(const std::vector<persistence::TabSnapshot>& tabs,
                        const persistence::Database& db) {
  return persistence::write_tabs(db, tabs);
}

Result<Json> load_pane_state(const persistence::Database& db) {
  ASSIGN_OR_RETURN(auto pane, persistence::read_pane_state(db));
  return pane ? Json(*pane) : Json(nullptr);
}

Status save_pane_state(const persistence::PaneStateSnapshot& pane,
                       const persistence::Database& db) {
  return persistence::write_pane_state(db, pane);
}

Result<Json> get_compaction_estimate(const persistence::Database& db) {
  ASSIGN_OR_RETURN(auto estimate, persistence::estimate_compaction(db));
  return persistence::to_json(estimate);
}

Status compact_database(std::shared_ptr<EventSink> events, const persistence::Database& db,
                        TaskRunner& runner) {
  // A compaction can rewrite the whole file: it runs as a task of its own, outside the command
  // pool, so no command is held while it works.
  runner.post([events = std::move(events), db, &runner] {
    sources::CatalogueEvents progress(*events, runner);
    persistence::run_compaction(db, progress);
  });
  return {};
}

}  // namespace kendrivel::commands
