// The objects that start-up puts under management so that commands can name them as state
// parameters by key ("db", "app", ...). Only what exists is here; each later service adds its
// member and its key.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "persistence/store.h"
#include "search/orchestrator.h"
#include "sources/local_sources.h"
#include "sources/run_slots.h"
#include "util/event_sink.h"

namespace kendrivel::lib {

struct AppState {
  std::optional<persistence::Database> db;  // "db"
  // The application handle's emit ("app"); the dispatcher checks names against the event table.
  std::shared_ptr<EventSink> events = std::make_shared<NullEventSink>();
  search::SearchOrchestrator search{};  // "searchOrchestrator"
  // Not a state key: keeps the index runs of one local source from overlapping.
  sources::SourceRunSlots source_runs{};
};

// The handles the source services share, taken from the managed state; needs "db".
sources::SourceContext source_context(const AppState& state);

// Whether the state object behind a state key is under management.
bool is_managed(const AppState& state, std::string_view key);

}  // namespace kendrivel::lib
