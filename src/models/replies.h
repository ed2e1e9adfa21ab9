// Reply records that many commands share: the tagged results of the file, folder and archive
// commands and a few small summaries. Their JSON keys, key order and variant names are the wire
// contract with the interface; the subsystems that return them give the values their meaning.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/file_entry.h"
#include "models/interface_enums.h"
#include "models/source.h"
#include "util/event_sink.h"

namespace kendrivel::models {

struct FailedItem {
  std::string path;
  std::string error;
};

struct RenameFailure {
  int64_t file_id = 0;
  std::string error;
};

struct FileConflict {
  std::string source_path;
  std::string destination_path;
  uint64_t source_size = 0;
  int64_t source_modified = 0;
  uint64_t destination_size = 0;
  int64_t destination_modified = 0;
  bool is_folder = false;
  bool can_replace = false;
};

// Tagged records carry the variant's name under "type", written first.
struct OperationResult {
  struct Success {
    uint64_t files_processed = 0;
    std::vector<int64_t> new_file_ids;
  };
  struct PartialSuccess {
    uint64_t files_processed = 0;
    std::vector<FailedItem> failed;
    std::vector<int64_t> new_file_ids;
  };
  struct Conflicts {
    std::vector<FileConflict> conflicts;
    std::string operation_id;
  };
  struct Error {
    std::string message;
  };
  // The user cancelled the operation part-way: what was done before it stopped, and what
  // failed before then.
  struct Cancelled {
    uint64_t files_processed = 0;
    std::vector<FailedItem> failed;
    std::vector<int64_t> new_file_ids;
  };
  std::variant<Success, PartialSuccess, Conflicts, Error, Cancelled> value;
};

struct BatchRenameResult {
  struct Success {
    uint64_t files_processed = 0;
    std::string undo_id;
  };
  struct PartialSuccess {
    uint64_t files_processed = 0;
    std::vector<RenameFailure> failed;
    std::string undo_id;
  };
  struct Error {
    std::string message;
  };
  std::variant<Success, PartialSuccess, Error> value;
};

// The refusal to touch the root folder of a source.
struct SourceRootRefusal {
  std::string source_name;
  std::string message;
};

struct DeleteFolderResult {
  struct Success {};
  struct NotFound {};
  struct NotADirectory {};
  struct SourceRoot : SourceRootRefusal {};
  struct Error {
    std::string message;
  };
  std::variant<Success, NotFound, NotADirectory, SourceRoot, Error> value;
};

struct RenameResult {
  struct Success {
    std::string new_path;
  };
  struct Conflict {
    std::string existing_path;
  };
  struct SourceRoot : SourceRootRefusal {};
  struct Error {
    std::string message;
  };
  std::variant<Success, Conflict, SourceRoot, Error> value;
};

struct CreateFolderResult {
  struct Success {
    std::string path;
  };
  struct AlreadyExists {};
  struct Error {
    std::string message;
  };
  std::variant<Success, AlreadyExists, Error> value;
};

struct CreateCloudFolderResult {
  struct Success {
    std::string folder_id;
    std::string path;
  };
  struct AlreadyExists {};
  struct Error {
    std::string message;
  };
  std::variant<Success, AlreadyExists, Error> value;
};

// The open, extract and share results write their variant names in PascalCase and their keys
// in snake_case.
struct OpenFileResult {
  struct Success {};
  struct FileNotFound {
    std::string path;
  };
  struct NoHandler {
    std::string path;
  };
  struct ArchiveNotFound {
    std::string archive_path;
  };
  struct ExtractionFailed {
    std::string archive_path;
    std::string error;
  };
  struct Error {
    std::string message;
  };
  std::variant<Success, FileNotFound, NoHandler, ArchiveNotFound, ExtractionFailed, Error> value;
};

struct ExtractArchiveResult {
  struct Success {
    uint64_t files_extracted = 0;
    std::string destination_path;
  };
  struct ArchiveNotFound {
    std::string archive_path;
  };
  struct ExtractionFailed {
    std::string error;
  };
  struct Error {
    std::string message;
  };
  std::variant<Success, ArchiveNotFound, ExtractionFailed, Error> value;
};

struct SharePathResult {
  struct Resolved {
    std::string path;
  };
  struct FileNotFound {
    std::string path;
  };
  struct ArchiveNotFound {
    std::string archive_path;
  };
  struct ExtractionFailed {
    std::string archive_path;
    std::string error;
  };
  struct Error {
    std::string message;
  };
  std::variant<Resolved, FileNotFound, ArchiveNotFound, ExtractionFailed, Error> value;
};

// The outcome of checking or adding a source folder or endpoint.
struct SourceCheckResult {
  struct Success {
    Source source;
  };
  struct Valid {};
  struct AlreadyExists {
    std::string path;
  };
  // Written with snake_case keys.
  struct PathOverlap {
    std::string new_path;
    Source existing_source;
    std::string overlap_type;  // "child" or "parent"
  };
  struct PermissionDenied {
    std::string path;
  };
  struct NotADirectory {
    std::string path;
  };
  struct SystemRootBlocked {
    std::string path;
  };
  struct Error {
    std::string message;
  };
  std::variant<Success, Valid, AlreadyExists, PathOverlap, PermissionDenied, NotADirectory,
               SystemRootBlocked, Error>
      value;
};

struct CloudSubfolder {
  std::string name;
  std::string id;
};

// One folder's listing. cloudSubfolders is left out entirely when there is no list.
struct FolderContents {
  std::vector<FileEntry> files;
  std::vector<std::string> subfolders;  // folder names
  std::optional<std::vector<CloudSubfolder>> cloud_subfolders;
  std::vector<FileEntry> bundles;  // application bundles
};

struct CloudFolderEntry {
  std::string id;
  std::string name;
};

struct CrossSourceInfo {
  bool is_cross_source = false;
  std::vector<std::string> source_names;
  std::string destination_type;
  std::string destination_name;
};

struct StartupSyncSummary {
  uint64_t sources_synced = 0;
  uint64_t sources_failed = 0;
  uint64_t sources_skipped = 0;
  uint64_t duration_ms = 0;
};

struct QueryValidation {
  QueryState state = QueryState::kValid;
  std::optional<std::string> message;
};

// An application bundle as the window shows it: its icon as a "data:image/png;base64," URL and
// its display name, each null when the bundle yields none.
struct AppBundleInfo {
  std::optional<std::string> icon_url;
  std::optional<std::string> display_name;
};

// The pointer position that a finished drag reports.
struct CursorPosition {
  int32_t x = 0;
  int32_t y = 0;
};

void to_json(Json& json, const FailedItem& item);
void to_json(Json& json, const RenameFailure& failure);
void to_json(Json& json, const FileConflict& conflict);
void to_json(Json& json, const OperationResult& result);
void to_json(Json& json, const BatchRenameResult& result);
void to_json(Json& json, const DeleteFolderResult& result);
void to_json(Json& json, const RenameResult& result);
void to_json(Json& json, const CreateFolderResult& result);
void to_json(Json& json, const CreateCloudFolderResult& result);
void to_json(Json& json, const OpenFileResult& result);
void to_json(Json& json, const ExtractArchiveResult& result);
void to_json(Json& json, const SharePathResult& result);
void to_json(Json& json, const SourceCheckResult& result);
void to_json(Json& json, const CloudSubfolder& folder);
void to_json(Json& json, const FolderContents& contents);
void to_json(Json& json, const CloudFolderEntry& entry);
void to_json(Json& json, const CrossSourceInfo& info);
void to_json(Json& json, const StartupSyncSummary& summary);
void to_json(Json& json, const QueryValidation& validation);
void to_json(Json& json, const CursorPosition& position);
void to_json(Json& json, const AppBundleInfo& info);  // "iconUrl", "displayName", always both

// An object whose first member is "type" with the variant's name, then the fields in order.
Json tagged(std::string_view variant,
            std::initializer_list<std::pair<const char*, Json>> fields = {});

// An optional value as JSON: the value, or null.
template <typename T>
Json nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace kendrivel::models
