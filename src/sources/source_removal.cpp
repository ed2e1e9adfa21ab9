#include "sources/source_removal.h"

#include <spdlog/spdlog.h>

#include "persistence/reclaim.h"
#include "persistence/sources.h"
#include "sources/local_indexing.h"

namespace kendrivel::sources {

Status remove_source(const SourceContext& context, int64_t source_id) {
  auto found = persistence::get_source(context.db, source_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail(persistence::kSourceNotFound);
  const models::Source& source = **found;
  if (source.kind() != models::SourceKind::kLocal) {
    return fail("Removing {} sources is not available yet",
                models::source_kind_text(source.kind()));
  }

  context.indexing.tasks().cancel_index_task(source_id);
  // Holding the source's run slot waits until the cancelled run has stopped, so that its last
  // status write cannot overwrite "removing", and keeps a new run from starting meanwhile. The
  // watch stops after that: a run that had just succeeded watches the folder again as it ends.
  const SourceRunSlots::Claim slot = context.indexing.run_slots().acquire(source_id);
  context.indexing.watcher().unwatch_source(source_id);
  if (auto removed = context.search.remove_source(std::to_string(source_id)); !removed) {
    spdlog::warn("Warning: Failed to remove source from search: {}", removed.error().message());
  }

  if (auto marked =
          persistence::set_sync_status(context.db, source_id, models::SyncStatus::kRemoving);
      !marked) {
    return marked;
  }
  Json payload = Json::object();
  payload["id"] = source_id;
  context.events->emit("source-removed", payload);
  return persistence::start_source_removal(context.db, context.events, source_id,
                                           source.file_count);
}

}  // namespace kendrivel::sources
