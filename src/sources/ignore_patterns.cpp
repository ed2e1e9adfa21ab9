#include "sources/ignore_patterns.h"

#include <spdlog/spdlog.h>

#include "indexer/ignore_rules.h"
#include "indexer/source_counts.h"
#include "persistence/files.h"
#include "persistence/paths.h"
#include "persistence/row_writers.h"
#include "persistence/sources.h"
#include "sources/index_tasks.h"
#include "sources/kept_assignments.h"
#include "sources/local_indexing.h"
#include "sources/network_sources.h"
#include "sources/remote_sync.h"
#include "util/expected_macros.h"

namespace kendrivel::sources {
namespace {

// The entry or one of the folders above it is excluded, as the walk would have left it out.
bool excluded(const indexer::IgnoreRules& rules, std::string_view relative, bool is_dir) {
  for (size_t slash = relative.find('/'); slash != std::string_view::npos;
       slash = relative.find('/', slash + 1)) {
    if (rules.matches(relative.substr(0, slash), true)) return true;
  }
  return rules.matches(relative, is_dir);
}

// The rows are rebuilt by a full synchronisation under the new patterns. The source is claimed
// before anything is cleared: while another run goes on, the rows stay as they are (the next
// full listing applies the new patterns), so no tag or label is lost to a rebuild that cannot
// start.
Status resync_with_new_patterns(const SourceContext& context, int64_t source_id) {
  const RemoteSyncContext remote = remote_sync_context(context);
  auto claimed = claim_for_sync(remote, source_id);
  if (!claimed) {
    if (claimed.error().code() == ErrorCode::kAlreadyExists) return {};
    return std::unexpected(claimed.error());
  }
  auto kept = std::make_shared<KeptAssignments>(context.db, source_id);
  auto restore_status = [&](const Error& error) -> Status {
    (void)persistence::set_sync_outcome_status(context.db, source_id, models::SyncStatus::kIdle);
    return std::unexpected(error);
  };
  if (auto cleared = persistence::clear_source_files(context.db, source_id); !cleared) {
    return restore_status(cleared.error());
  }
  indexer::emit_source_count(*context.events, context.db, source_id);
  if (auto reset = persistence::set_delta_token(context.db, source_id, std::nullopt); !reset) {
    // The rows are gone: the run below must still rebuild them, so it goes on from a full
    // listing whatever the cursor says.
    spdlog::warn("Could not clear the cursor of source {}: {}", source_id, reset.error().message());
  }
  if (auto* cloud = std::get_if<models::CloudDetails>(&claimed->source.details))
    cloud->delta_token.reset();
  start_remote_sync_task(remote, std::move(*claimed), RemoteSyncStarter::kPatternResync,
                         [kept] { kept->reapply(); });
  return {};
}

}  // namespace

Result<int64_t> delete_ignored_rows(const persistence::Database& db, int64_t source_id,
                                    std::string_view root,
                                    const std::vector<std::string>& patterns) {
  const indexer::IgnoreRules rules = indexer::IgnoreRules::compile(patterns);
  if (rules.empty()) return 0;
  const std::string prefix = persistence::normalize_separators(root) + "/";
  return persistence::delete_top_level_rows_if(db, source_id, prefix,
                                               [&](std::string_view relative, bool is_bundle) {
                                                 return excluded(rules, relative, is_bundle);
                                               });
}

Result<models::Source> update_source_ignore_patterns(const SourceContext& context,
                                                     int64_t source_id,
                                                     const std::vector<std::string>& patterns) {
  const auto reread = [&]() -> Result<models::Source> {
    ASSIGN_OR_RETURN(auto source, persistence::get_source(context.db, source_id));
    if (!source) return fail(ErrorCode::kNotFound, persistence::kSourceNotFound);
    return std::move(*source);
  };
  auto before = reread();
  if (!before) return before;
  if (before->kind() == models::SourceKind::kCloud) {
    RETURN_IF_ERROR(persistence::set_ignore_patterns(context.db, source_id, patterns));
    RETURN_IF_ERROR(resync_with_new_patterns(context, source_id));
    return reread();
  }
  if (before->network() != nullptr) {
    RETURN_IF_ERROR(persistence::set_ignore_patterns(context.db, source_id, patterns));
    ASSIGN_OR_RETURN(auto stored, reread());
    // A running synchronisation keeps its patterns; the stored ones hold from the next. A full
    // listing skips what they match and prunes its rows, and keeps the tags of everything else.
    if (stored.sync_status == models::SyncStatus::kSyncing) return stored;
    return refresh_network_source(
        {context.db, context.events, context.sync_registry, context.connectors, context.tasks},
        stored, /*full_resync=*/true);
  }
  RETURN_IF_ERROR(persistence::set_ignore_patterns(context.db, source_id, patterns));
  const std::string& root = before->local()->path;
  context.indexing.tasks().cancel(source_id);
  {
    // A cancelled run stops at its next check; none may write rows of the old patterns after
    // the excluded ones went, nor watch the folder with them.
    const SourceRunSlots::Claim slot = context.indexing.run_slots().acquire(source_id);
    context.indexing.watcher().unwatch_source(source_id);
    RETURN_IF_ERROR(delete_ignored_rows(context.db, source_id, root, patterns));
  }
  indexer::emit_source_count(*context.events, context.db, source_id);
  start_local_index_task(context, IndexTaskKind::kPatternReindex, {source_id, root, patterns});
  return reread();
}

}  // namespace kendrivel::sources
