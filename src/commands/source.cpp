/*
 * Forwards the source commands to the source services and the persistence layer, turning the
 * unsigned ids of the interface into the signed ids used below. Nothing is validated or locked
 * here: results and errors come back as the called service gives them. Commands that only read or
 * rename take the database, while those that add, remove, refresh or cancel take the wider
 * SourceContext.
 */
#include "commands/source.h"

#include "persistence/sources.h"
#include "sources/ignore_patterns.h"
#include "sources/refresh.h"
#include "sources/source_edits.h"
#include "sources/source_removal.h"
#include "sources/startup_refresh.h"

namespace kendrivel::commands {
namespace {

// Ids above the signed range name no source; as a negative id they match no row either.
int64_t source_id(uint64_t id) { return static_cast<int64_t>(id); }

}  // namespace

Result<std::vector<models::Source>> list_sources(const persistence::Database& db) {
  return persistence::load_sources(db);
}

Result<sources::SourceCheckResult> check_source_path(std::string_view path,
                                                     const persistence::Database& db) {
  return sources::check_source_path(db, path);
}

bool is_system_drive_root(std::string_view path) { return sources::is_system_drive_root(path); }

Result<models::Source> rename_source(uint64_t id, std::string_view name,
                                     const persistence::Database& db) {
  // The id is cast without a range test: 42 stays 42, while the largest unsigned value becomes -1
  // and is left for the service to answer as an unmatched id.
  return sources::rename_source(db, source_id(id), name);
}

Result<bool> source_has_user_metadata(uint64_t id, const persistence::Database& db) {
  return persistence::source_has_user_metadata(db, source_id(id));
}

Status remove_source(uint64_t id, const sources::SourceContext& context) {
  return sources::remove_source(context, source_id(id));
}

Result<sources::SourceCheckResult> add_local_source(
    std::string_view path, const std::optional<std::string>& name,
    const std::optional<std::vector<std::string>>& ignore_patterns,
    const sources::SourceContext& context) {
  // The service takes a plain list, so patterns left out and an empty list look the same to it.
  // The name stays optional and is passed on as absent.
  return sources::add_local_source(context, path, name,
                                   ignore_patterns.value_or(std::vector<std::string>{}));
}

Result<models::Source> update_source_ignore_patterns(uint64_t id,
                                                     const std::vector<std::string>& patterns,
                                                     const sources::SourceContext& context) {
  return sources::update_source_ignore_patterns(context, source_id(id), patterns);
}

Result<models::Source> refresh_source(uint64_t id, const sources::SourceContext& context) {
  return sources::refresh_source(context, source_id(id));
}

Result<models::Source> force_full_resync(uint64_t id, const sources::SourceContext& context) {
  return sources::force_full_resync(context, source_id(id));
}

bool cancel_indexing(uint64_t id, const sources::SourceContext& context) {
  // The reply does not depend on this call, so true means the request was passed on, not that an
  // indexing run was found or has ended.
  sources::cancel_indexing(context, source_id(id));
  return true;
}

Result<models::StartupSyncSummary> startup_sync(const sources::SourceContext& context) {
  return sources::startup_sync(context);
}

}  // namespace kendrivel::commands
