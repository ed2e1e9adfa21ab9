// The payloads of the events the core sends to the interface. Records write their keys in the
// order listed; the payloads that are generic maps at their sending site write their keys in
// ascending byte order. An absent optional value is written as null unless noted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/interface_enums.h"
#include "util/event_sink.h"

namespace kendrivel::models {

// `is_complete` and `error` are independent members: nothing in the record stops both from being
// set, so a reader has to look at each.
struct IndexingProgress {
  int64_t source_id = 0;
  uint64_t files_discovered = 0;
  // Without a value when no total can be given; a progress bar then has no upper bound to work
  // with.
  std::optional<uint64_t> files_total;
  bool is_complete = false;
  std::optional<std::string> error;
  // Absent when no archive is being named; the interface gets null, not an empty text.
  std::optional<std::string> current_archive;
};

struct IndexingCompletePayload {
  int64_t source_id = 0;
  uint64_t file_count = 0;
  uint64_t duration_ms = 0;
};

struct SourceCountPayload {
  int64_t source_id = 0;
  // Signed, unlike the unsigned file_count of IndexingCompletePayload above.
  int64_t file_count = 0;
};

// There is no value for a newly created file, only for a created folder, although FileChangeInput
// also takes "created" on the way back. The order must match the EnumNames table at the end of
// this header.
enum class FileChangeType { kModified, kDeleted, kDirCreated };

struct FileChange {
  // Repeats the folder_id of the enclosing FileChangesPayload, so a single change can be handled
  // without its batch.
  int64_t folder_id = 0;
  FileChangeType change_type = FileChangeType::kModified;
  std::string path;
};

struct FileChangesPayload {
  int64_t folder_id = 0;  // the local source whose folder the watcher follows
  std::vector<FileChange> changes;
};

enum class OperationKind { kCopy, kMove, kDelete, kRename };
// The last three are end states by name, and kFailed is the one that `error` in OperationProgress
// can explain. Values pair with their texts by position, so insert a new one at the same place in
// both lists.
enum class OperationStatus { kPending, kInProgress, kCompleted, kFailed, kCancelled };

// One snapshot of a running file operation; operation_id tells apart the snapshots of operations
// that overlap.
struct OperationProgress {
  std::string operation_id;
  OperationKind action = OperationKind::kCopy;
  OperationStatus status = OperationStatus::kPending;
  uint64_t current = 0;
  uint64_t total = 0;
  // Absent when no file is being named, which is sent as null.
  std::optional<std::string> current_file;
  std::optional<std::string> error;
};

// kAssignment concerns which files carry a label; the other values concern the labels themselves.
enum class ColorLabelChangeType {
  kCreated,
  kRenamed,
  kRecolored,
  kReordered,
  kDeleted,
  kAssignment
};

struct ColorLabelChange {
  ColorLabelChangeType change_type = ColorLabelChangeType::kCreated;
};

// A content-search hit: snake_case keys.
struct ContentSearchMatch {
  std::string path;
  // Text here and in CloudSearchResultsEvent, whereas the indexing and sync payloads hold the
  // source id as an integer; the two do not compare equal in JSON.
  std::string source_id;
  MatchType match_type = MatchType::kFilename;
  int64_t modified_at = 0;
  uint64_t size = 0;
  // Independent of match_type: the record allows a match without any snippet, sent as null.
  std::optional<std::string> snippet;
  std::optional<std::string> remote_id;
};

struct CloudSearchResultsEvent {
  // Repeated in the error and complete events, so a listener can drop answers that belong to an
  // earlier search.
  uint64_t search_id = 0;
  std::string provider;
  std::string source_id;
  std::vector<ContentSearchMatch> results;
};

struct CloudSearchErrorEvent {
  uint64_t search_id = 0;
  std::string provider;
  std::string error;
};

struct CloudSearchCompleteEvent {
  uint64_t search_id = 0;
};

enum class UpdatePhase { kDownloading, kInstalling, kComplete, kError };

struct UpdateProgress {
  uint64_t progress = 0;
  // Optional because a download need not announce its length; `downloaded` is always present and
  // starts at 0.
  std::optional<uint64_t> content_length;
  uint64_t downloaded = 0;
  UpdatePhase phase = UpdatePhase::kDownloading;
};

// Plain texts, with no check here that a mode or theme name exists.
struct ThemeSettings {
  std::string mode;
  std::string light_theme;
  std::string dark_theme;
  std::string manual_theme;
};

// The desktop's light or dark appearance, which the "Follow System" theme mode follows.
struct SystemColorScheme {
  bool prefers_dark = false;
};

struct DefaultSort {
  std::string column;
  std::string direction;
};

// A cleared start-up location has the empty type and no id.
struct DefaultStartup {
  std::string type;
  std::optional<int64_t> id;
};

struct SettingChanged {
  std::string key;
  // A boolean only; settings with numbers, texts or several parts cannot travel in this record.
  bool value = false;
};

// Each member is optional on its own, so the type does not enforce that a skip reason excludes
// reclaimed bytes. It is sent inside SourceRemovalResult with its keys merged into the outer
// object.
struct ReclaimResult {
  std::optional<uint64_t> bytes_reclaimed;
  std::optional<std::string> skip_reason;  // "not_worthwhile", "insufficient_disk", ...
  std::optional<uint64_t> needed_bytes;
  std::optional<uint64_t> available_bytes;
};

struct SourceRemovalResult {
  int64_t source_id = 0;
  uint64_t files_deleted = 0;
  // A nested member in C++ but flat in the JSON: there is no "reclaim" key.
  ReclaimResult reclaim;
};

// The migration banner: `phase` is the banner text ("Removing files", "Compacting database", ...).
struct MigrationStart {
  std::string phase;
  int64_t estimated_rows = 0;
};
struct MigrationProgress {
  std::string phase;
  uint64_t elapsed_ms = 0;
  int64_t estimated_rows = 0;
  // The estimate beside it is always present, so a percentage is possible only when this has a
  // value: 50 of an estimated 200 rows is 25%.
  std::optional<uint64_t> processed_rows;  // null while a phase does not count its rows
};
struct MigrationComplete {
  std::string phase;
  uint64_t elapsed_ms = 0;
};
struct MigrationError {
  std::string phase;
  std::string error;
};

// Records with snake_case keys named after the changed place.
struct LocalFilesChanged {
  int64_t source_id = 0;
};
struct CloudFilesChanged {
  // Names the account by its text id, where LocalFilesChanged gives an integer source id.
  std::string account_id;
};

// Map payloads: keys in ascending byte order.
struct SourceRemoved {
  int64_t id = 0;
};
struct SourceReauthenticated {
  int64_t source_id = 0;
};
struct CloudSyncStarted {
  int64_t source_id = 0;
};
struct CloudSyncProgress {
  int64_t source_id = 0;
  // Being a total, it replaces the previous figure: reports of 100 and then 250 mean 250 entries,
  // not 350.
  uint64_t files_processed = 0;  // running total of entries applied
};
struct CloudSyncCompleted {
  int64_t source_id = 0;
  uint64_t files_added = 0;
  uint64_t files_updated = 0;
  uint64_t files_deleted = 0;
};
struct CloudSyncError {
  int64_t source_id = 0;
  std::string error;
};
struct CloudSyncCancelled {
  int64_t source_id = 0;
};

// These overloads stand in the namespace of their payload types, because the JSON library finds
// to_json by argument-dependent lookup. Moved elsewhere, Json(payload) would no longer compile.
void to_json(Json& json, const IndexingProgress& payload);
void to_json(Json& json, const IndexingCompletePayload& payload);
void to_json(Json& json, const SourceCountPayload& payload);
void to_json(Json& json, const FileChange& change);
void to_json(Json& json, const FileChangesPayload& payload);
void to_json(Json& json, const OperationProgress& payload);
void to_json(Json& json, const ColorLabelChange& payload);
void to_json(Json& json, const ContentSearchMatch& match);
void to_json(Json& json, const CloudSearchResultsEvent& payload);
void to_json(Json& json, const CloudSearchErrorEvent& payload);
void to_json(Json& json, const CloudSearchCompleteEvent& payload);
void to_json(Json& json, const UpdateProgress& payload);
void to_json(Json& json, const ThemeSettings& payload);
void to_json(Json& json, const SystemColorScheme& payload);
void to_json(Json& json, const DefaultSort& payload);
void to_json(Json& json, const DefaultStartup& payload);
void to_json(Json& json, const SettingChanged& payload);
void to_json(Json& json, const ReclaimResult& payload);
void to_json(Json& json, const SourceRemovalResult& payload);
void to_json(Json& json, const MigrationStart& payload);
void to_json(Json& json, const MigrationProgress& payload);
void to_json(Json& json, const MigrationComplete& payload);
void to_json(Json& json, const MigrationError& payload);
void to_json(Json& json, const LocalFilesChanged& payload);
void to_json(Json& json, const CloudFilesChanged& payload);
void to_json(Json& json, const SourceRemoved& payload);
void to_json(Json& json, const SourceReauthenticated& payload);
void to_json(Json& json, const CloudSyncStarted& payload);
void to_json(Json& json, const CloudSyncProgress& payload);
void to_json(Json& json, const CloudSyncCompleted& payload);
void to_json(Json& json, const CloudSyncError& payload);
void to_json(Json& json, const CloudSyncCancelled& payload);

}  // namespace kendrivel::models

namespace kendrivel {

// The tables below give the wire text of each enumerator by position: kModified is 0 and reads
// "modified", kDirCreated is 2 and reads "dir_created". Reordering an enum without its table
// compiles but sends wrong texts.
template <>
struct EnumNames<models::FileChangeType> {
  static constexpr std::array<std::string_view, 3> names{"modified", "deleted", "dir_created"};
};
template <>
struct EnumNames<models::OperationKind> {
  static constexpr std::array<std::string_view, 4> names{"copy", "move", "delete", "rename"};
};
template <>
struct EnumNames<models::OperationStatus> {
  // The array size is written by hand: too many texts fail to compile, but too few leave empty
  // ones at the end.
  static constexpr std::array<std::string_view, 5> names{"pending", "in_progress", "completed",
                                                         "failed", "cancelled"};
};
template <>
struct EnumNames<models::ColorLabelChangeType> {
  // Six texts for six enumerators, read across the rows: "reordered" is index 3, the value of
  // kReordered.
  static constexpr std::array<std::string_view, 6> names{"created",   "renamed", "recolored",
                                                         "reordered", "deleted", "assignment"};
};
template <>
struct EnumNames<models::UpdatePhase> {
  static constexpr std::array<std::string_view, 4> names{"downloading", "installing", "complete",
                                                         "error"};
};

}  // namespace kendrivel
