/*
 * Starts a run on demand for whatever kind of source the id names. The two public starters differ
 * in the task kind they pass; the shared start reads the source and branches to the network
 * service, the claimed remote synchronisation or the local index task. The work itself goes on in
 * the background, and the reply is a fresh read of the row.
 */
#include "sources/refresh.h"

#include "persistence/sources.h"
#include "sources/index_tasks.h"
#include "sources/local_indexing.h"
#include "sources/network_sources.h"
#include "sources/remote_sync.h"
#include "util/expected_macros.h"

namespace kendrivel::sources {
namespace {

Result<models::Source> read_source(const SourceContext& context, int64_t source_id) {
  ASSIGN_OR_RETURN(auto source, persistence::get_source(context.db, source_id));
  if (!source) return fail(ErrorCode::kNotFound, persistence::kSourceNotFound);
  return std::move(*source);
}

// A remote source synchronises from its saved cursor, or (a full re-sync) from none.
Result<models::Source> start_remote_refresh(const SourceContext& context,
                                            const models::Source& source, bool full) {
  const RemoteSyncContext remote = remote_sync_context(context);
  // Refused before the cursor is touched, so that a full re-sync turned down here leaves the
  // stored cursor as it was.
  if (source.sync_status == models::SyncStatus::kSyncing) {
    return fail(ErrorCode::kAlreadyExists, "Sync already in progress");
  }
  // The claim reads the row again and hands that copy to the run, so the cursor has to be gone
  // before it.
  if (full) RETURN_IF_ERROR(persistence::set_delta_token(context.db, source.id, std::nullopt));
  ASSIGN_OR_RETURN(auto claimed, claim_for_sync(remote, source.id));
  start_remote_sync_task(remote, std::move(claimed),
                         full ? RemoteSyncStarter::kFullResync : RemoteSyncStarter::kRefresh);
  return read_source(context, source.id);
}

Result<models::Source> start_refresh(const SourceContext& context, int64_t source_id,
                                     IndexTaskKind kind) {
  auto source = read_source(context, source_id);
  if (!source) return source;
  if (source->network() != nullptr) {
    return refresh_network_source(
        {context.db, context.events, context.sync_registry, context.connectors, context.tasks},
        *source, kind == IndexTaskKind::kResync);
  }
  const models::LocalDetails* local = source->local();
  // Network sources have left above, so a source without local details is a cloud source.
  if (local == nullptr) {
    return start_remote_refresh(context, *source, kind == IndexTaskKind::kResync);
  }
  context.indexing.tasks().cancel(source_id);
  RETURN_IF_ERROR(persistence::set_sync_status(context.db, source_id, models::SyncStatus::kIdle));
  // Read before the run is posted: a run that fails at once must not race the reply's "idle".
  auto started = read_source(context, source_id);
  // When the read fails no run is posted and the caller gets the error. `local` still points into
  // `source`, the first read.
  if (started)
    start_local_index_task(context, kind, {source_id, local->path, source->ignore_patterns});
  return started;
}

}  // namespace

Result<models::Source> refresh_source(const SourceContext& context, int64_t source_id) {
  return start_refresh(context, source_id, IndexTaskKind::kRefresh);
}

Result<models::Source> force_full_resync(const SourceContext& context, int64_t source_id) {
  return start_refresh(context, source_id, IndexTaskKind::kResync);
}

// Reaches index tasks alone; a remote run is stopped through cancel_sync.
void cancel_indexing(const SourceContext& context, int64_t source_id) {
  context.indexing.tasks().cancel(source_id);
}

}  // namespace kendrivel::sources
