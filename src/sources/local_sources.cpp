/*
 * Adds local folders as sources and, at start-up, brings the stored ones back to life. An addition
 * passes through register_local_source, which checks and inserts under one process-wide lock, then
 * tells content search and emits the first progress event after the lock is released;
 * add_local_source follows it with the background index task. The two start-up passes share
 * for_each_live_local_source, so they skip the same sources, and a failure on one source does not
 * stop the rest.
 */
#include "sources/local_sources.h"

#include <mutex>

#include <spdlog/spdlog.h>

#include "models/event_names.h"
#include "models/event_payloads.h"
#include "persistence/paths.h"
#include "persistence/sources.h"
#include "sources/index_tasks.h"
#include "sources/local_indexing.h"
#include "util/text.h"

namespace kendrivel::sources {
namespace {

// Serialises the checks and the insert of additions: two additions of one folder must not both
// pass the duplicate check before either has stored its row.
std::mutex& addition_mutex() {
  // A function-local static is initialised once, even when two threads make the first call
  // together.
  static std::mutex mutex;
  return mutex;
}

// Calls `use` with every local source that is not being removed. When the catalogue cannot be
// read there are none, and the log says what was `not_done` ("watched") and why.
template <typename Use>
void for_each_live_local_source(const SourceContext& context, const char* not_done, Use use) {
  auto sources = persistence::load_sources(context.db);
  if (!sources) {
    spdlog::warn("setup: local sources not {}: {}", not_done, sources.error().message());
    return;
  }
  for (const models::Source& source : *sources) {
    const models::LocalDetails* local = source.local();
    if (local == nullptr || source.sync_status == models::SyncStatus::kRemoving) continue;
    use(source, *local);
  }
}

}  // namespace

// Blank names count as absent: "  Photos " gives "Photos", while "   " falls through to the path.
std::string choose_source_name(std::string_view path, const std::optional<std::string>& name) {
  if (name) {
    const std::string_view trimmed = trim_unicode_space(*name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  // A last component that is not valid UTF-8 is passed over here, and the whole path is returned
  // as given.
  if (auto last = persistence::final_component(path); last && is_valid_utf8(*last)) return *last;
  return std::string(path);
}

Result<SourceCheckResult> register_local_source(const SourceContext& context, std::string_view path,
                                                const std::optional<std::string>& name,
                                                const std::vector<std::string>& ignore_patterns) {
  const bool allow_root = sources::read_allow_system_drive_sources(context.db);
  // Declared outside the locked block because it is used after it. The initial failure is never
  // read: the block either returns early or leaves a stored source here.
  Result<models::Source> source = fail("");
  {
    // The guard covers only the check and the insert, so a slow search registration or event
    // listener does not hold up other additions.
    std::lock_guard lock(addition_mutex());
    auto checked = validate_source_path(context.db, path, allow_root);
    // Store failures and answers other than Valid both go back unchanged; the value is looked at
    // only once the result is known to hold one.
    if (!checked || !std::holds_alternative<SourceCheckResult::Valid>(checked->value)) {
      return checked;
    }
    source = persistence::insert_local_source(context.db, choose_source_name(path, name), path,
                                              ignore_patterns);
    if (!source) return std::unexpected(source.error());
  }
  // Needs the stored row, because search knows the source by its id as text. A failure is only
  // logged: the source exists by now and the addition still succeeds.
  if (auto registered = context.search.register_source(std::to_string(source->id), path);
      !registered) {
    spdlog::warn("Warning: Failed to register source with search: {}",
                 registered.error().message());
  }
  models::IndexingProgress started;
  started.source_id = source->id;
  context.events->emit(models::kIndexingProgressEvent, started);
  return SourceCheckResult{SourceCheckResult::Success{std::move(*source)}};
}

Result<SourceCheckResult> add_local_source(const SourceContext& context, std::string_view path,
                                           const std::optional<std::string>& name,
                                           const std::vector<std::string>& ignore_patterns) {
  // The content index's pass over the new folder waits until the folder's first index is over.
  const CatalogueRunNotice first_index_coming(context.search);
  auto registered = register_local_source(context, path, name, ignore_patterns);
  if (!registered) return registered;
  // A result without an error can still be a refusal, such as a folder that already exists, so
  // only Success starts an index.
  if (const auto* added = std::get_if<SourceCheckResult::Success>(&registered->value)) {
    start_local_index_task(context, IndexTaskKind::kFirstIndex,
                           {added->source.id, std::string(path), ignore_patterns});
  }
  return registered;
}

void watch_local_sources(const SourceContext& context) {
  for_each_live_local_source(context, "watched",
                             [&](const models::Source& source, const models::LocalDetails& local) {
                               (void)context.indexing.watcher().watch_source(
                                   source.id, local.path, source.ignore_patterns);
                             });
}

size_t register_local_sources_for_search(const SourceContext& context) {
  size_t registered = 0;
  for_each_live_local_source(
      context, "registered with search",
      [&](const models::Source& source, const models::LocalDetails& local) {
        if (auto done = context.search.register_source(std::to_string(source.id), local.path);
            !done) {
          spdlog::warn("setup: source {} not registered with search: {}", source.id,
                       done.error().message());
          // Leaves only this callback: the loop goes on to the next source, and this one is not
          // counted.
          return;
        }
        ++registered;
      });
  return registered;
}

}  // namespace kendrivel::sources
