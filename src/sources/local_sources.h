// Local folders as sources: adding one (checked, stored, made known to content search, announced
// and indexed in the background), with the handles the source services share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sync_registry.h"
#include "models/source.h"
#include "network/registry.h"
#include "persistence/store.h"
#include "search/orchestrator.h"
#include "sources/path_checks.h"
#include "sources/remote_sync.h"
#include "util/event_sink.h"
#include "util/result.h"
#include "util/task_runner.h"

namespace kendrivel::sources {

class LocalIndexing;

// The shared objects the source services work with. Copies share them all; the indexing side
// outlives every context and every task it runs.
struct SourceContext {
  persistence::Database db;
  std::shared_ptr<EventSink> events;
  search::SearchOrchestrator search;
  LocalIndexing& indexing;
  TaskRunner& tasks;  // the runtime's task runner: background work of the services
  // The remote synchronisations in progress, the engines of the remote source kinds, and the
  // network connectors.
  mutable cloud::SyncCancellationRegistry sync_registry{};  // a handle: copies share one map
  std::shared_ptr<RemoteSyncRunners> remote_runners = std::make_shared<RemoteSyncRunners>();
  network::ConnectorRegistry connectors{};
};

// The remote synchronisation handles of the context.
inline RemoteSyncContext remote_sync_context(const SourceContext& context) {
  return {context.db, context.events, context.tasks, context.sync_registry, context.remote_runners};
}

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

// register_local_source, then the source's first index in the background; once it has
// succeeded the folder is watched.
Result<SourceCheckResult> add_local_source(const SourceContext& context, std::string_view path,
                                           const std::optional<std::string>& name,
                                           const std::vector<std::string>& ignore_patterns);

// At start-up: watches the folder of every local source that is not being removed. A source
// whose folder cannot be watched stays unwatched; a catalogue that cannot be read, nothing.
void watch_local_sources(const SourceContext& context);

// At start-up: registers the folder of every local source that is not being removed with
// content search, so that hits are attributed to it and a source the content index does not
// hold yet (one added before the index existed, or whose index was lost) gets its first content
// index in the background. Answers how many sources were registered.
size_t register_local_sources_for_search(const SourceContext& context);

}  // namespace kendrivel::sources
