// Local folders as sources: adding one (checked, stored, made known to content search and
// announced), with the handles the source services share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/source.h"
#include "persistence/store.h"
#include "search/orchestrator.h"
#include "sources/path_checks.h"
#include "sources/run_slots.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::sources {

// The shared objects the source services work with. Copies share them all.
struct SourceContext {
  persistence::Database db;
  std::shared_ptr<EventSink> events;
  search::SearchOrchestrator search;
  SourceRunSlots run_slots;
};

// The display name of a new source: the trimmed name when one is left, else the folder's last
// component, else the whole path text.
std::string choose_source_name(std::string_view path, const std::optional<std::string>& name);

// Checks the folder and, when it may be added, stores the source, registers it with content
// search and announces its coming first index ("indexing-progress" with nothing found yet).
// Answers "success" with the new source or the problem case; store failures are the error.
// Additions are serialised, so two of one folder never both pass the checks.
Result<SourceCheckResult> register_local_source(const SourceContext& context, std::string_view path,
                                                const std::optional<std::string>& name,
                                                const std::vector<std::string>& ignore_patterns);

}  // namespace kendrivel::sources
