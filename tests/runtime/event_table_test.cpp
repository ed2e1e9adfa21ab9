/*
 * Holds the event table and the sink that enforces it to the exact JSON the interface receives.
 * The samples give one payload for each event, built from the C++ records, and are compared with
 * both the expected text and the table's shape. The same shapes then decide what CheckedEventSink
 * passes on: a payload that does not fit is dropped without an error to the sender. The sink tests
 * therefore read the names that reached a recording sink behind it. A new event needs a table
 * entry and a sample together, or the coverage check fails.
 */
#include "runtime/event_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "models/event_payloads.h"
#include "models/keybindings.h"
#include "models/source.h"
#include "persistence/maintenance.h"
#include "sources/catalogue_events.h"

namespace kendrivel::runtime {
namespace {

using namespace models;

// Ties one event name to a payload and its serialized form. The text is compared character by
// character with dump(), so key order and spacing in it matter as much as the values.
struct Sample {
  const char* event;
  Json payload;
  const char* expected;
};

// One payload of every event, built from its record, with the JSON the interface expects.
std::vector<Sample> samples() {
  // This source feeds only the source-added sample. The fields left unset here show their defaults
  // in the expected text, such as a fileCount of 0, a syncStatus of "idle" and an empty
  // ignorePatterns list.
  Source source;
  source.id = 9;
  source.name = "Box";
  source.created_at = 5;
  source.details = CloudDetails{CloudProvider::kDropbox, "acc", std::nullopt, std::nullopt};
  // The source id is text here, so it is expected as "9" in quotes, while the source events above
  // carry the number 9.
  ContentSearchMatch match{"/a.txt", "9", MatchType::kContent, 100, 12, std::nullopt, "rid"};
  // Key spelling is part of each contract and differs between events: source-removal-result has
  // sourceId, local-files-changed has source_id. An unset optional is written as null, as in
  // contentLength, but a hotkey without modifiers leaves that key out altogether.
  return {
      {"migration-start", Json(MigrationStart{"Optimizing file index", 500}),
       R"({"phase":"Optimizing file index","estimatedRows":500})"},
      {"migration-progress", Json(MigrationProgress{"Recounting files", 1500, 500, 20}),
       R"({"phase":"Recounting files","elapsedMs":1500,"estimatedRows":500,"processedRows":20})"},
      {"migration-complete", Json(MigrationComplete{"Removing files", 30}),
       R"({"phase":"Removing files","elapsedMs":30})"},
      {"migration-error", Json(MigrationError{"Compacting database", "disk full"}),
       R"({"phase":"Compacting database","error":"disk full"})"},
      {"compaction-result", Json(ReclaimResult{std::nullopt, "not_worthwhile", std::nullopt, 7}),
       R"({"bytesReclaimed":null,"skipReason":"not_worthwhile","neededBytes":null,"availableBytes":7})"},
      {"source-removal-result", Json(SourceRemovalResult{3, 40, {4096, std::nullopt, 1, 2}}),
       R"({"sourceId":3,"filesDeleted":40,"bytesReclaimed":4096,"skipReason":null,)"
       R"("neededBytes":1,"availableBytes":2})"},
      {"source-removed", Json(SourceRemoved{3}), R"({"id":3})"},
      {"source-added", Json(source),
       R"({"type":"cloud","id":9,"name":"Box","provider":"dropbox","accountId":"acc",)"
       R"("email":null,"fileCount":0,"lastSyncedAt":null,"syncStatus":"idle","createdAt":5,)"
       R"("ignorePatterns":[]})"},
      {"source-reauthenticated", Json(SourceReauthenticated{9}), R"({"sourceId":9})"},
      {"source-counts-changed", Json(SourceCountPayload{2, 1000}),
       R"({"sourceId":2,"fileCount":1000})"},
      {"indexing-progress",
       Json(IndexingProgress{2, 1000, std::nullopt, false, std::nullopt, "Tracking folders (1/2)"}),
       R"({"sourceId":2,"filesDiscovered":1000,"filesTotal":null,"isComplete":false,)"
       R"j("error":null,"currentArchive":"Tracking folders (1/2)"})j"},
      {"indexing-complete", Json(IndexingCompletePayload{2, 1000, 812}),
       R"({"sourceId":2,"fileCount":1000,"durationMs":812})"},
      {"file-changes",
       Json(FileChangesPayload{
           2, {{2, FileChangeType::kDirCreated, "/d"}, {2, FileChangeType::kDeleted, "/f"}}}),
       R"({"folderId":2,"changes":[{"folderId":2,"changeType":"dir_created","path":"/d"},)"
       R"({"folderId":2,"changeType":"deleted","path":"/f"}]})"},
      {"local-files-changed", Json(LocalFilesChanged{2}), R"({"source_id":2})"},
      {"cloud-files-changed", Json(CloudFilesChanged{"acc"}), R"({"account_id":"acc"})"},
      {"cloud-sync-started", Json(CloudSyncStarted{9}), R"({"sourceId":9})"},
      {"cloud-sync-progress", Json(CloudSyncProgress{9, 250}),
       R"({"filesProcessed":250,"sourceId":9})"},
      {"cloud-sync-completed", Json(CloudSyncCompleted{9, 1, 2, 3}),
       R"({"filesAdded":1,"filesDeleted":3,"filesUpdated":2,"sourceId":9})"},
      {"cloud-sync-error", Json(CloudSyncError{9, "offline"}),
       R"({"error":"offline","sourceId":9})"},
      {"cloud-sync-cancelled", Json(CloudSyncCancelled{9}), R"({"sourceId":9})"},
      {"color-labels-changed", Json(ColorLabelChange{ColorLabelChangeType::kAssignment}),
       R"({"changeType":"assignment"})"},
      {"file-operation-progress",
       Json(OperationProgress{"op", OperationKind::kMove, OperationStatus::kInProgress, 1, 4,
                              "a.txt", std::nullopt}),
       R"({"operationId":"op","action":"move","status":"in_progress","current":1,"total":4,)"
       R"("currentFile":"a.txt","error":null})"},
      {"cloud-search-results", Json(CloudSearchResultsEvent{11, "OneDrive", "9", {match}}),
       R"({"search_id":11,"provider":"OneDrive","source_id":"9","results":[{"path":"/a.txt",)"
       R"("source_id":"9","match_type":"Content","modified_at":100,"size":12,"snippet":null,)"
       R"("remote_id":"rid"}]})"},
      {"cloud-search-error", Json(CloudSearchErrorEvent{11, "Dropbox", "denied"}),
       R"({"search_id":11,"provider":"Dropbox","error":"denied"})"},
      {"cloud-search-complete", Json(CloudSearchCompleteEvent{11}), R"({"search_id":11})"},
      {"setting-changed", Json(SettingChanged{"show_hidden", true}),
       R"({"key":"show_hidden","value":true})"},
      {"index-hidden-files-changed", Json(false), "false"},
      {"preview-pane-visible-changed", Json(true), "true"},
      {"sync-interval-changed", Json(15), "15"},
      {"row-density-changed", Json("compact"), R"("compact")"},
      {"font-size-changed", Json("xlarge"), R"("xlarge")"},
      {"default-source-view-changed", Json("grid"), R"("grid")"},
      {"default-sort-changed", Json(DefaultSort{"size", "desc"}),
       R"({"column":"size","direction":"desc"})"},
      {"default-startup-changed", Json(DefaultStartup{"", std::nullopt}),
       R"({"type":"","id":null})"},
      {"global-hotkey-changed", Json(GlobalHotkeyDef{" ", {}}), R"({"key":" "})"},
      {"keybindings-changed", Json(KeybindingMap{}), "{}"},
      {"theme-settings-changed", Json(ThemeSettings{"system", "light", "dark", "nord"}),
       R"({"mode":"system","lightTheme":"light","darkTheme":"dark","manualTheme":"nord"})"},
      {"system-color-scheme-changed", Json(SystemColorScheme{true}), R"({"prefersDark":true})"},
      {"update-install-progress",
       Json(UpdateProgress{40, std::nullopt, 400, UpdatePhase::kDownloading}),
       R"({"progress":40,"contentLength":null,"downloaded":400,"phase":"downloading"})"},
      {"trigger-sync", Json(nullptr), "null"},
      {"open-preferences", Json(nullptr), "null"},
      {"open-about", Json(nullptr), "null"},
      {"open-help", Json(nullptr), "null"},
      {"open-walkthrough", Json(nullptr), "null"},
      {"open-welcome", Json(nullptr), "null"},
      {"open-whats-new", Json(nullptr), "null"},
      {"toggle-preview-pane", Json(nullptr), "null"},
      {"edit-cut", Json(nullptr), "null"},
      {"edit-copy", Json(nullptr), "null"},
      {"edit-paste", Json(nullptr), "null"},
      {"edit-select-all", Json(nullptr), "null"},
  };
}

TEST(EventTable, EveryEventHasItsPayloadShape) {
  // Being a set, it counts a repeated sample once. Each sampled name was found in the table, so
  // equal sizes also reveal a name that the table lists twice, which the loop over the table alone
  // would not notice.
  std::set<std::string> sampled;
  for (const auto& sample : samples()) {
    SCOPED_TRACE(sample.event);
    // Checks the conversion of the record, while check_event_payload below checks the table's
    // shape; a record field renamed on one side only fails at least one of the two.
    EXPECT_EQ(sample.payload.dump(), sample.expected);
    const EventSpec* spec = find_event(sample.event);
    // This has to be an ASSERT, because the next step dereferences spec; an unknown name ends the
    // test here, before the coverage checks.
    ASSERT_NE(spec, nullptr);
    EXPECT_TRUE(check_event_payload(*spec, sample.payload));
    sampled.insert(sample.event);
  }
  // The samples cover the whole table, and the table holds nothing else.
  EXPECT_EQ(sampled.size(), event_table().size());
  for (const auto& spec : event_table()) EXPECT_TRUE(sampled.count(std::string(spec.name)));
}

// Digits are refused as well as capitals and underscores, so a name such as "sync-2" would fail.
TEST(EventTable, NamesAreLowercaseKebabCase) {
  for (const auto& spec : event_table()) {
    for (char c : spec.name) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << spec.name;
    }
  }
  // Lookup is exact: neither a different case nor an underscore in place of a hyphen finds the
  // existing event, and the miss is reported as a null pointer.
  EXPECT_EQ(find_event("Indexing-Progress"), nullptr);
  EXPECT_EQ(find_event("indexing_progress"), nullptr);
}

TEST(EventTable, ShapesWithOptionalAndFreeKeys) {
  const EventSpec& hotkey = *find_event("global-hotkey-changed");
  // The samples cover a hotkey without modifiers; this is the other accepted form, where the
  // optional key is present with its list.
  EXPECT_TRUE(check_event_payload(hotkey, Json(GlobalHotkeyDef{" ", {"ctrl", "alt"}})));
  // Differs from the accepted form in two ways: modifiers comes before key, and its value is not a
  // list of names.
  EXPECT_FALSE(check_event_payload(hotkey, Json{{"modifiers", {}}, {"key", " "}}));
  const EventSpec& keybindings = *find_event("keybindings-changed");
  // The entries are given as open, then copy, but the expected text has copy first, so the map's
  // output does not depend on the order of insertion. The empty modifiers of open are omitted, as
  // for the hotkey.
  KeybindingMap map{{"open", {"o", {}}}, {"copy", {"c", {"ctrl"}}}};
  EXPECT_EQ(Json(map).dump(), R"({"copy":{"key":"c","modifiers":["ctrl"]},"open":{"key":"o"}})");
  EXPECT_TRUE(check_event_payload(keybindings, Json(map)));
  // The action names in this payload are free, but it still has to be an object; an array is
  // refused even when empty.
  EXPECT_FALSE(check_event_payload(keybindings, Json::array()));
}

TEST(CheckedEventSink, ForwardsOnlyEventsThatFitTheTable) {
  // The test keeps its own share of the recording sink, so it can read the names after the checked
  // sink has forwarded to it.
  auto recording = std::make_shared<RecordingEventSink>();
  CheckedEventSink sink(recording);
  // Of the nine events sent from here on, only this one and the last fit the table.
  sink.emit("source-counts-changed", Json(SourceCountPayload{1, 2}));
  sink.emit("source-count-changed", Json(SourceCountPayload{1, 2}));            // no such event
  sink.emit("source-counts-changed", Json{{"fileCount", 2}, {"sourceId", 1}});  // key order
  sink.emit("source-counts-changed", Json{{"sourceId", 1}});                    // key missing
  // The two required keys are present and in order, so the extra key alone causes the refusal.
  sink.emit("source-counts-changed", Json{{"sourceId", 1}, {"fileCount", 2}, {"x", 3}});
  sink.emit("sync-interval-changed", Json("15"));  // bare text
  sink.emit("trigger-sync", Json::object());       // not null
  // The record has the right shape, but the byte FF makes the path invalid UTF-8, which cannot be
  // written as JSON text.
  sink.emit("file-changes", Json(FileChangesPayload{1, {{1, FileChangeType::kModified, "/\xFF"}}}));
  // A good event after seven refused ones shows that a refusal does not stop the sink from
  // forwarding later events.
  sink.emit("trigger-sync", Json(nullptr));
  EXPECT_EQ(recording->names(),
            (std::vector<std::string>{"source-counts-changed", "trigger-sync"}));
}

// Sends through the real emit functions rather than hand-built payloads. A sender whose name or
// payload drifted from the table would be missing from the recorded list, since the checked sink
// drops it silently.
TEST(CheckedEventSink, TheCatalogueSendersFitTheTable) {
  auto recording = std::make_shared<RecordingEventSink>();
  CheckedEventSink sink(recording);
  sources::emit_migration_start(sink, "Optimizing file index", 10);
  sources::emit_migration_progress(sink, "Optimizing file index", 500, 10, 4);
  // The count of processed rows is optional; progress without it must pass the table just as the
  // call above with 4 rows does.
  sources::emit_migration_progress(sink, "Optimizing file index", 1000, 10, std::nullopt);
  sources::emit_migration_complete(sink, "Optimizing file index", 1200);
  sources::emit_migration_error(sink, "Removing files", "disk I/O error");
  sink.emit("color-labels-changed",
            models::ColorLabelChange{models::ColorLabelChangeType::kReordered});
  // A skipped reclaim takes the same event as a finished one, so its converted result has to fit
  // the same shape.
  sink.emit("compaction-result",
            sources::reclaim_result(persistence::ReclaimOutcome{persistence::ReclaimSkipped{
                persistence::ReclaimSkipReason::kInsufficientDisk, 9, 3}}));
  EXPECT_EQ(recording->names(),
            (std::vector<std::string>{"migration-start", "migration-progress", "migration-progress",
                                      "migration-complete", "migration-error",
                                      "color-labels-changed", "compaction-result"}));
}

// Stands for a receiver that can no longer take events: each delivery throws.
class ThrowingSink final : public EventSink {
 public:
  void emit(std::string_view, const Json&) override { throw std::runtime_error("window gone"); }
};

TEST(CheckedEventSink, AFailingDeliveryNeverReachesTheSender) {
  // The event sent below is a valid one on purpose. A payload the table refuses would be dropped
  // before reaching the throwing sink, and the test would pass without proving anything.
  CheckedEventSink sink(std::make_shared<ThrowingSink>());
  EXPECT_NO_THROW(sink.emit("trigger-sync", Json(nullptr)));
}

}  // namespace
}  // namespace kendrivel::runtime
