#include "runtime/event_table.h"

#include <exception>

#include "util/json_read.h"
#include "util/log.h"

namespace kendrivel::runtime {

namespace {

using K = PayloadKind;

const std::vector<EventSpec>& events() {
  static const std::vector<EventSpec> table = {
      {"migration-start", K::kRecord, "MigrationStart", {"phase", "estimatedRows"}},
      {"migration-progress",
       K::kRecord,
       "MigrationProgress",
       {"phase", "elapsedMs", "estimatedRows", "processedRows"}},
      {"migration-complete", K::kRecord, "MigrationComplete", {"phase", "elapsedMs"}},
      {"migration-error", K::kRecord, "MigrationError", {"phase", "error"}},
      {"compaction-result",
       K::kRecord,
       "ReclaimResult",
       {"bytesReclaimed", "skipReason", "neededBytes", "availableBytes"}},
      {"source-removal-result",
       K::kRecord,
       "SourceRemovalResult",
       {"sourceId", "filesDeleted", "bytesReclaimed", "skipReason", "neededBytes",
        "availableBytes"}},
      {"source-removed", K::kRecord, "map", {"id"}},
      {"source-added", K::kTagged, "Source", {}},
      {"source-reauthenticated", K::kRecord, "map", {"sourceId"}},
      {"source-counts-changed", K::kRecord, "SourceCountPayload", {"sourceId", "fileCount"}},
      {"indexing-progress",
       K::kRecord,
       "IndexingProgress",
       {"sourceId", "filesDiscovered", "filesTotal", "isComplete", "error", "currentArchive"}},
      {"indexing-complete",
       K::kRecord,
       "IndexingCompletePayload",
       {"sourceId", "fileCount", "durationMs"}},
      {"file-changes", K::kRecord, "FileChangesPayload", {"folderId", "changes"}},
      {"local-files-changed", K::kRecord, "record", {"source_id"}},
      {"cloud-files-changed", K::kRecord, "record", {"account_id"}},
      {"cloud-sync-started", K::kRecord, "map", {"sourceId"}},
      {"cloud-sync-progress", K::kRecord, "map", {"filesProcessed", "sourceId"}},
      {"cloud-sync-completed",
       K::kRecord,
       "map",
       {"filesAdded", "filesDeleted", "filesUpdated", "sourceId"}},
      {"cloud-sync-error", K::kRecord, "map", {"error", "sourceId"}},
      {"cloud-sync-cancelled", K::kRecord, "map", {"sourceId"}},
      {"color-labels-changed", K::kRecord, "ColorLabelChange", {"changeType"}},
      {"file-operation-progress",
       K::kRecord,
       "OperationProgress",
       {"operationId", "action", "status", "current", "total", "currentFile", "error"}},
      {"cloud-search-results",
       K::kRecord,
       "CloudSearchResultsEvent",
       {"search_id", "provider", "source_id", "results"}},
      {"cloud-search-error",
       K::kRecord,
       "CloudSearchErrorEvent",
       {"search_id", "provider", "error"}},
      {"cloud-search-complete", K::kRecord, "CloudSearchCompleteEvent", {"search_id"}},
      {"setting-changed", K::kRecord, "SettingChanged", {"key", "value"}},
      {"index-hidden-files-changed", K::kBoolean, "", {}},
      {"preview-pane-visible-changed", K::kBoolean, "", {}},
      {"sync-interval-changed", K::kInteger, "", {}},
      {"row-density-changed", K::kText, "", {}},
      {"font-size-changed", K::kText, "", {}},
      {"default-source-view-changed", K::kText, "", {}},
      {"default-sort-changed", K::kRecord, "DefaultSort", {"column", "direction"}},
      {"default-startup-changed", K::kRecord, "DefaultStartup", {"type", "id"}},
      {"global-hotkey-changed", K::kRecord, "GlobalHotkeyDef", {"key", "modifiers?"}},
      {"keybindings-changed", K::kAnyObject, "keybinding map", {}},
      {"theme-settings-changed",
       K::kRecord,
       "ThemeSettings",
       {"mode", "lightTheme", "darkTheme", "manualTheme"}},
      {"update-install-progress",
       K::kRecord,
       "UpdateProgress",
       {"progress", "contentLength", "downloaded", "phase"}},
      {"trigger-sync", K::kNull, "", {}},
      {"open-preferences", K::kNull, "", {}},
      {"open-about", K::kNull, "", {}},
      {"open-help", K::kNull, "", {}},
      {"open-walkthrough", K::kNull, "", {}},
      {"open-welcome", K::kNull, "", {}},
      {"open-whats-new", K::kNull, "", {}},
      {"toggle-preview-pane", K::kNull, "", {}},
      {"edit-cut", K::kNull, "", {}},
      {"edit-copy", K::kNull, "", {}},
      {"edit-paste", K::kNull, "", {}},
      {"edit-select-all", K::kNull, "", {}},
  };
  return table;
}

Status check_record_keys(const EventSpec& spec, const Json& payload) {
  auto member = payload.begin();
  for (std::string_view key : spec.keys) {
    bool may_be_omitted = key.ends_with('?');
    if (may_be_omitted) key.remove_suffix(1);
    if (member != payload.end() && member.key() == key) {
      ++member;
    } else if (!may_be_omitted) {
      return fail("payload of \"{}\" lacks the key {} of {} in its place", spec.name, key,
                  spec.type);
    }
  }
  if (member != payload.end()) {
    return fail("payload of \"{}\" has the key {} that {} does not have", spec.name, member.key(),
                spec.type);
  }
  return {};
}

}  // namespace

std::span<const EventSpec> event_table() { return events(); }

const EventSpec* find_event(std::string_view name) {
  for (const auto& spec : events()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

Status check_event_payload(const EventSpec& spec, const Json& payload) {
  bool fits = false;
  switch (spec.payload) {
    case K::kNull:
      fits = payload.is_null();
      break;
    case K::kBoolean:
      fits = payload.is_boolean();
      break;
    case K::kInteger:
      fits = payload.is_number_integer();
      break;
    case K::kText:
      fits = payload.is_string();
      break;
    case K::kRecord:
      if (!payload.is_object()) break;
      return check_record_keys(spec, payload);
    case K::kTagged:
      fits = payload.is_object() && !payload.empty() && payload.begin().key() == "type";
      break;
    case K::kAnyObject:
      fits = payload.is_object();
      break;
  }
  if (!fits) {
    return fail("payload of \"{}\" is {}, not the table's shape", spec.name,
                describe_json_value(payload));
  }
  return {};
}

void CheckedEventSink::emit(std::string_view name, const Json& payload) {
  const EventSpec* spec = find_event(name);
  if (!spec) {
    spdlog::error("emit: refused \"{}\": no such event", lossy_utf8(name));
    return;
  }
  if (auto shape = check_event_payload(*spec, payload); !shape) {
    spdlog::error("emit: refused {}", shape.error().message());
    return;
  }
  if (auto reason = unwritable_json_reason(payload)) {
    spdlog::error("emit: refused \"{}\": {}", name, *reason);
    return;
  }
  try {
    inner_->emit(name, payload);
  } catch (const std::exception& e) {
    spdlog::error("emit: \"{}\" failed: {}", name, e.what());
  }
}

}  // namespace kendrivel::runtime
