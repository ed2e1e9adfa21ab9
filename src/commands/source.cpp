#include "commands/source.h"

#include "persistence/sources.h"
#include "sources/source_edits.h"
#include "sources/source_removal.h"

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
  return sources::rename_source(db, source_id(id), name);
}

Result<bool> source_has_user_metadata(uint64_t id, const persistence::Database& db) {
  return sources::source_has_user_metadata(db, source_id(id));
}

Status remove_source(uint64_t id, const sources::SourceContext& context) {
  return sources::remove_source(context, source_id(id));
}

}  // namespace kendrivel::commands
