/*
 * Builds the JSON object of each event payload. A struct is converted when a Json is made from it,
 * and nested records and vectors go through the conversions of their own types. Absent optionals
 * pass through nullable(), so their key stays present with null, and enum values become text
 * through enum_name() and the tables in the header. Key spelling is part of the contract with the
 * interface: most records use camelCase, but search events and the changed-place records use
 * snake_case.
 */
#include "models/event_payloads.h"

#include "models/replies.h"

namespace kendrivel::models {

void to_json(Json& json, const IndexingProgress& payload) {
  json = Json{{"sourceId", payload.source_id},
              {"filesDiscovered", payload.files_discovered},
              {"filesTotal", nullable(payload.files_total)},
              {"isComplete", payload.is_complete},
              {"error", nullable(payload.error)},
              {"currentArchive", nullable(payload.current_archive)}};
}

void to_json(Json& json, const IndexingCompletePayload& payload) {
  json = Json{{"sourceId", payload.source_id},
              {"fileCount", payload.file_count},
              {"durationMs", payload.duration_ms}};
}

void to_json(Json& json, const SourceCountPayload& payload) {
  json = Json{{"sourceId", payload.source_id}, {"fileCount", payload.file_count}};
}

void to_json(Json& json, const FileChange& change) {
  json = Json{{"folderId", change.folder_id},
              {"changeType", enum_name(change.change_type)},
              {"path", change.path}};
}

void to_json(Json& json, const FileChangesPayload& payload) {
  // Each element is converted by the FileChange overload above; a batch without changes gives an
  // empty array, not null.
  json = Json{{"folderId", payload.folder_id}, {"changes", payload.changes}};
}

void to_json(Json& json, const OperationProgress& payload) {
  json = Json{{"operationId", payload.operation_id},
              {"action", enum_name(payload.action)},
              {"status", enum_name(payload.status)},
              {"current", payload.current},
              {"total", payload.total},
              {"currentFile", nullable(payload.current_file)},
              {"error", nullable(payload.error)}};
}

void to_json(Json& json, const ColorLabelChange& payload) {
  // Carries the kind of change alone, with no label or file id, so a listener has to fetch the
  // labels again to see the new state.
  json = Json{{"changeType", enum_name(payload.change_type)}};
}

void to_json(Json& json, const ContentSearchMatch& match) {
  // These keys stay in snake_case, matching the search event that encloses them.
  json = Json{{"path", match.path},
              {"source_id", match.source_id},
              {"match_type", enum_name(match.match_type)},
              {"modified_at", match.modified_at},
              {"size", match.size},
              {"snippet", nullable(match.snippet)},
              {"remote_id", nullable(match.remote_id)}};
}

void to_json(Json& json, const CloudSearchResultsEvent& payload) {
  // `results` is an array of match objects; a search without hits from this source gives [].
  json = Json{{"search_id", payload.search_id},
              {"provider", payload.provider},
              {"source_id", payload.source_id},
              {"results", payload.results}};
}

void to_json(Json& json, const CloudSearchErrorEvent& payload) {
  json = Json{
      {"search_id", payload.search_id}, {"provider", payload.provider}, {"error", payload.error}};
}

void to_json(Json& json, const CloudSearchCompleteEvent& payload) {
  // The inner braces matter: a list of key and value pairs becomes an object, here {"search_id":
  // 4} for search 4, while Json{"search_id", 4} would be a two-element array.
  json = Json{{"search_id", payload.search_id}};
}

void to_json(Json& json, const UpdateProgress& payload) {
  json = Json{{"progress", payload.progress},
              {"contentLength", nullable(payload.content_length)},
              {"downloaded", payload.downloaded},
              {"phase", enum_name(payload.phase)}};
}

void to_json(Json& json, const ThemeSettings& payload) {
  json = Json{{"mode", payload.mode},
              {"lightTheme", payload.light_theme},
              {"darkTheme", payload.dark_theme},
              {"manualTheme", payload.manual_theme}};
}

void to_json(Json& json, const SystemColorScheme& payload) {
  json = Json{{"prefersDark", payload.prefers_dark}};
}

void to_json(Json& json, const DefaultSort& payload) {
  json = Json{{"column", payload.column}, {"direction", payload.direction}};
}

void to_json(Json& json, const DefaultStartup& payload) {
  // The id is null when absent, so a cleared location still has both keys.
  json = Json{{"type", payload.type}, {"id", nullable(payload.id)}};
}

void to_json(Json& json, const SettingChanged& payload) {
  json = Json{{"key", payload.key}, {"value", payload.value}};
}

void to_json(Json& json, const ReclaimResult& payload) {
  json = Json{{"bytesReclaimed", nullable(payload.bytes_reclaimed)},
              {"skipReason", nullable(payload.skip_reason)},
              {"neededBytes", nullable(payload.needed_bytes)},
              {"availableBytes", nullable(payload.available_bytes)}};
}

void to_json(Json& json, const SourceRemovalResult& payload) {
  json = Json{{"sourceId", payload.source_id}, {"filesDeleted", payload.files_deleted}};
  // Merges the four reclaim keys into this object instead of nesting them, giving sourceId,
  // filesDeleted, bytesReclaimed, skipReason, neededBytes and availableBytes side by side. It has
  // to follow the assignment above, which replaces the whole object. update() overwrites equal
  // keys, so a new ReclaimResult key must not be called sourceId or filesDeleted.
  json.update(Json(payload.reclaim));
}

void to_json(Json& json, const MigrationStart& payload) {
  json = Json{{"phase", payload.phase}, {"estimatedRows", payload.estimated_rows}};
}

void to_json(Json& json, const MigrationProgress& payload) {
  json = Json{{"phase", payload.phase},
              {"elapsedMs", payload.elapsed_ms},
              {"estimatedRows", payload.estimated_rows},
              {"processedRows", nullable(payload.processed_rows)}};
}

void to_json(Json& json, const MigrationComplete& payload) {
  json = Json{{"phase", payload.phase}, {"elapsedMs", payload.elapsed_ms}};
}

void to_json(Json& json, const MigrationError& payload) {
  json = Json{{"phase", payload.phase}, {"error", payload.error}};
}

void to_json(Json& json, const LocalFilesChanged& payload) {
  json = Json{{"source_id", payload.source_id}};
}

void to_json(Json& json, const CloudFilesChanged& payload) {
  json = Json{{"account_id", payload.account_id}};
}

void to_json(Json& json, const SourceRemoved& payload) { json = Json{{"id", payload.id}}; }

void to_json(Json& json, const SourceReauthenticated& payload) {
  json = Json{{"sourceId", payload.source_id}};
}

void to_json(Json& json, const CloudSyncStarted& payload) {
  json = Json{{"sourceId", payload.source_id}};
}

void to_json(Json& json, const CloudSyncProgress& payload) {
  // Ascending key order puts filesProcessed before sourceId, the reverse of the struct's members.
  json = Json{{"filesProcessed", payload.files_processed}, {"sourceId", payload.source_id}};
}

void to_json(Json& json, const CloudSyncCompleted& payload) {
  // Sorted by key, so deleted comes before updated, unlike in the struct; a new key belongs at its
  // sorted place.
  json = Json{{"filesAdded", payload.files_added},
              {"filesDeleted", payload.files_deleted},
              {"filesUpdated", payload.files_updated},
              {"sourceId", payload.source_id}};
}

void to_json(Json& json, const CloudSyncError& payload) {
  json = Json{{"error", payload.error}, {"sourceId", payload.source_id}};
}

void to_json(Json& json, const CloudSyncCancelled& payload) {
  json = Json{{"sourceId", payload.source_id}};
}

}  // namespace kendrivel::models
