/*
 * Holds the list of known events and refuses emissions that do not match it.
 * CheckedEventSink::emit looks the name up with find_event, passes the row to check_event_payload,
 * tests that the payload can be written, and only then calls the inner sink. Records go on to
 * check_record_keys, which compares key names and their order but not the values. The table is
 * constant after its first use, so lookups need no lock.
 */
#include "runtime/event_table.h"

#include <exception>

#include "models/event_names.h"
#include "util/json_read.h"
#include "util/log.h"

namespace kendrivel::runtime {

namespace {

using K = PayloadKind;

// Built on the first call and kept until the program ends, so the pointers from find_event and the
// span from event_table stay valid. A new event needs a row here, or CheckedEventSink drops it.
// The keys are read only for kRecord rows; the other kinds leave them empty.
const std::vector<EventSpec>& events() {
  static const std::vector<EventSpec> table = {
      {models::kMigrationStartEvent, K::kRecord, "MigrationStart", {"phase", "estimatedRows"}},
      {models::kMigrationProgressEvent,
       K::kRecord,
       "MigrationProgress",
       {"phase", "elapsedMs", "estimatedRows", "processedRows"}},
      {models::kMigrationCompleteEvent, K::kRecord, "MigrationComplete", {"phase", "elapsedMs"}},
      {models::kMigrationErrorEvent, K::kRecord, "MigrationError", {"phase", "error"}},
      {models::kCompactionResultEvent,
       K::kRecord,
       "ReclaimResult",
       {"bytesReclaimed", "skipReason", "neededBytes", "availableBytes"}},
      {models::kSourceRemovalResultEvent,
       K::kRecord,
       "SourceRemovalResult",
       {"sourceId", "filesDeleted", "bytesReclaimed", "skipReason", "neededBytes",
        "availableBytes"}},
      {models::kSourceRemovedEvent, K::kRecord, "map", {"id"}},
      {models::kSourceAddedEvent, K::kTagged, "Source", {}},
      {models::kSourceReauthenticatedEvent, K::kRecord, "map", {"sourceId"}},
      {models::kSourceCountsChangedEvent,
       K::kRecord,
       "SourceCountPayload",
       {"sourceId", "fileCount"}},
      {models::kIndexingProgressEvent,
       K::kRecord,
       "IndexingProgress",
       {"sourceId", "filesDiscovered", "filesTotal", "isComplete", "error", "currentArchive"}},
      {models::kIndexingCompleteEvent,
       K::kRecord,
       "IndexingCompletePayload",
       {"sourceId", "fileCount", "durationMs"}},
      {models::kFileChangesEvent, K::kRecord, "FileChangesPayload", {"folderId", "changes"}},
      {models::kLocalFilesChangedEvent, K::kRecord, "record", {"source_id"}},
      {models::kCloudFilesChangedEvent, K::kRecord, "record", {"account_id"}},
      {models::kCloudSyncStartedEvent, K::kRecord, "map", {"sourceId"}},
      {models::kCloudSyncProgressEvent, K::kRecord, "map", {"filesProcessed", "sourceId"}},
      {models::kCloudSyncCompletedEvent,
       K::kRecord,
       "map",
       {"filesAdded", "filesDeleted", "filesUpdated", "sourceId"}},
      {models::kCloudSyncErrorEvent, K::kRecord, "map", {"error", "sourceId"}},
      {models::kCloudSyncCancelledEvent, K::kRecord, "map", {"sourceId"}},
      {models::kColorLabelsChangedEvent, K::kRecord, "ColorLabelChange", {"changeType"}},
      {models::kFileOperationProgressEvent,
       K::kRecord,
       "OperationProgress",
       {"operationId", "action", "status", "current", "total", "currentFile", "error"}},
      {models::kCloudSearchResultsEvent,
       K::kRecord,
       "CloudSearchResultsEvent",
       {"search_id", "provider", "source_id", "results"}},
      {models::kCloudSearchErrorEvent,
       K::kRecord,
       "CloudSearchErrorEvent",
       {"search_id", "provider", "error"}},
      {models::kCloudSearchCompleteEvent, K::kRecord, "CloudSearchCompleteEvent", {"search_id"}},
      {models::kSettingChangedEvent, K::kRecord, "SettingChanged", {"key", "value"}},
      {models::kIndexHiddenFilesChangedEvent, K::kBoolean, "", {}},
      {models::kPreviewPaneVisibleChangedEvent, K::kBoolean, "", {}},
      {models::kSyncIntervalChangedEvent, K::kInteger, "", {}},
      {models::kRowDensityChangedEvent, K::kText, "", {}},
      {models::kFontSizeChangedEvent, K::kText, "", {}},
      {models::kDefaultSourceViewChangedEvent, K::kText, "", {}},
      {models::kDefaultSortChangedEvent, K::kRecord, "DefaultSort", {"column", "direction"}},
      {models::kDefaultStartupChangedEvent, K::kRecord, "DefaultStartup", {"type", "id"}},
      {models::kGlobalHotkeyChangedEvent, K::kRecord, "GlobalHotkeyDef", {"key", "modifiers?"}},
      {models::kKeybindingsChangedEvent, K::kAnyObject, "keybinding map", {}},
      {models::kThemeSettingsChangedEvent,
       K::kRecord,
       "ThemeSettings",
       {"mode", "lightTheme", "darkTheme", "manualTheme"}},
      {models::kSystemColorSchemeChangedEvent, K::kRecord, "SystemColorScheme", {"prefersDark"}},
      {models::kUpdateInstallProgressEvent,
       K::kRecord,
       "UpdateProgress",
       {"progress", "contentLength", "downloaded", "phase"}},
      {models::kTriggerSyncEvent, K::kNull, "", {}},
      {models::kOpenPreferencesEvent, K::kNull, "", {}},
      {models::kOpenAboutEvent, K::kNull, "", {}},
      {models::kOpenHelpEvent, K::kNull, "", {}},
      {models::kOpenWalkthroughEvent, K::kNull, "", {}},
      {models::kOpenWelcomeEvent, K::kNull, "", {}},
      {models::kOpenWhatsNewEvent, K::kNull, "", {}},
      {models::kTogglePreviewPaneEvent, K::kNull, "", {}},
      {models::kEditCutEvent, K::kNull, "", {}},
      {models::kEditCopyEvent, K::kNull, "", {}},
      {models::kEditPasteEvent, K::kNull, "", {}},
      {models::kEditSelectAllEvent, K::kNull, "", {}},
  };
  return table;
}

// Walks the table's keys and the payload's members side by side, moving to the next member only on
// a match, so order counts. With the keys "key" and "modifiers?", a payload holding just "key"
// passes, because the second may be absent. A payload that starts with "modifiers" fails at once,
// since "key" is not in first place. The payload must already be known to be an object.
Status check_record_keys(const EventSpec& spec, const Json& payload) {
  auto member = payload.begin();
  for (std::string_view key : spec.keys) {
    // The question mark belongs to the table's notation and not to the member's name, so it is cut
    // off before the comparison.
    bool may_be_omitted = key.ends_with('?');
    if (may_be_omitted) key.remove_suffix(1);
    if (member != payload.end() && member.key() == key) {
      ++member;
    } else if (!may_be_omitted) {
      return fail("payload of \"{}\" lacks the key {} of {} in its place", spec.name, key,
                  spec.type);
    }
  }
  // A member left over after the last key is either unknown or out of its place. With "key" and
  // "modifiers?", a third member "x" is reported here.
  if (member != payload.end()) {
    return fail("payload of \"{}\" has the key {} that {} does not have", spec.name, member.key(),
                spec.type);
  }
  return {};
}

}  // namespace

std::span<const EventSpec> event_table() { return events(); }

// A linear search that returns null for an unknown name. The match is exact, including case.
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
      // Only a number held as an integer fits: 15 passes and 15.0 does not.
      fits = payload.is_number_integer();
      break;
    case K::kText:
      fits = payload.is_string();
      break;
    case K::kRecord:
      // A value that is not an object leaves fits false and gets the general message below. An
      // object returns straight from check_record_keys, whose message names the key at fault.
      if (!payload.is_object()) break;
      return check_record_keys(spec, payload);
    case K::kTagged:
      // The test for an empty object must come before begin().key(), which needs a first member to
      // read.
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

// The inner sink is called without a null test, so this object must be built with a real one. A
// refusal is visible only in the log, because the sender gets no result.
void CheckedEventSink::emit(std::string_view name, const Json& payload) {
  const EventSpec* spec = find_event(name);
  if (!spec) {
    // An unknown name may hold arbitrary bytes, so it is made printable first. The later messages
    // use names that have matched a table row.
    spdlog::error("emit: refused \"{}\": no such event", lossy_utf8(name));
    return;
  }
  if (auto shape = check_event_payload(*spec, payload); !shape) {
    spdlog::error("emit: refused {}", shape.error().message());
    return;
  }
  // The shape check does not look inside a record's values, so a payload with the right keys can
  // still hold something that cannot be written as JSON.
  if (auto reason = unwritable_json_reason(payload)) {
    spdlog::error("emit: refused \"{}\": {}", name, *reason);
    return;
  }
  // Delivery is the one step guarded by the catch: an exception from the inner sink ends in the
  // log, and the sender's own work goes on.
  try {
    inner_->emit(name, payload);
  } catch (const std::exception& e) {
    spdlog::error("emit: \"{}\" failed: {}", name, e.what());
  }
}

}  // namespace kendrivel::runtime
