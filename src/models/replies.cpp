#include "models/replies.h"

namespace kendrivel::models {

namespace {

template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

Json error_variant(std::string_view name, const std::string& message) {
  Json json = tagged(name);
  json["message"] = message;
  return json;
}

Json source_root_variant(const SourceRootRefusal& refusal) {
  Json json = tagged("source_root");
  json["sourceName"] = refusal.source_name;
  json["message"] = refusal.message;
  return json;
}

}  // namespace

Json tagged(std::string_view variant) {
  Json json = Json::object();
  json["type"] = variant;
  return json;
}

std::vector<CloudFolderEntry> cloud_folder_entries(const Json& items) {
  std::vector<CloudFolderEntry> entries;
  if (!items.is_array()) return entries;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    auto id = item.find("id");
    auto name = item.find("name");
    if (id == item.end() || name == item.end() || !id->is_string() || !name->is_string()) {
      continue;
    }
    entries.push_back({id->get<std::string>(), name->get<std::string>()});
  }
  return entries;
}

void to_json(Json& json, const FailedItem& item) {
  json = Json{{"path", item.path}, {"error", item.error}};
}

void to_json(Json& json, const RenameFailure& failure) {
  json = Json{{"fileId", failure.file_id}, {"error", failure.error}};
}

void to_json(Json& json, const FileConflict& conflict) {
  json = Json{{"sourcePath", conflict.source_path},
              {"destinationPath", conflict.destination_path},
              {"sourceSize", conflict.source_size},
              {"sourceModified", conflict.source_modified},
              {"destinationSize", conflict.destination_size},
              {"destinationModified", conflict.destination_modified},
              {"isFolder", conflict.is_folder},
              {"canReplace", conflict.can_replace}};
}

void to_json(Json& json, const OperationResult& result) {
  using R = OperationResult;
  json = std::visit(Overloaded{
                        [](const R::Success& v) {
                          Json j = tagged("success");
                          j["filesProcessed"] = v.files_processed;
                          j["newFileIds"] = v.new_file_ids;
                          return j;
                        },
                        [](const R::PartialSuccess& v) {
                          Json j = tagged("partial_success");
                          j["filesProcessed"] = v.files_processed;
                          j["failed"] = v.failed;
                          j["newFileIds"] = v.new_file_ids;
                          return j;
                        },
                        [](const R::Conflicts& v) {
                          Json j = tagged("conflicts");
                          j["conflicts"] = v.conflicts;
                          j["operationId"] = v.operation_id;
                          return j;
                        },
                        [](const R::Error& v) { return error_variant("error", v.message); },
                    },
                    result.value);
}

void to_json(Json& json, const BatchRenameResult& result) {
  using R = BatchRenameResult;
  json = std::visit(Overloaded{
                        [](const R::Success& v) {
                          Json j = tagged("success");
                          j["filesProcessed"] = v.files_processed;
                          j["undoId"] = v.undo_id;
                          return j;
                        },
                        [](const R::PartialSuccess& v) {
                          Json j = tagged("partial_success");
                          j["filesProcessed"] = v.files_processed;
                          j["failed"] = v.failed;
                          j["undoId"] = v.undo_id;
                          return j;
                        },
                        [](const R::Error& v) { return error_variant("error", v.message); },
                    },
                    result.value);
}

void to_json(Json& json, const DeleteFolderResult& result) {
  using R = DeleteFolderResult;
  json = std::visit(Overloaded{
                        [](const R::Success&) { return tagged("success"); },
                        [](const R::NotFound&) { return tagged("not_found"); },
                        [](const R::NotADirectory&) { return tagged("not_a_directory"); },
                        [](const R::SourceRoot& v) { return source_root_variant(v); },
                        [](const R::Error& v) { return error_variant("error", v.message); },
                    },
                    result.value);
}

void to_json(Json& json, const RenameResult& result) {
  using R = RenameResult;
  json = std::visit(Overloaded{
                        [](const R::Success& v) {
                          Json j = tagged("success");
                          j["newPath"] = v.new_path;
                          return j;
                        },
                        [](const R::Conflict& v) {
                          Json j = tagged("conflict");
                          j["existingPath"] = v.existing_path;
                          return j;
                        },
                        [](const R::SourceRoot& v) { return source_root_variant(v); },
                        [](const R::Error& v) { return error_variant("error", v.message); },
                    },
                    result.value);
}

void to_json(Json& json, const CreateFolderResult& result) {
  using R = CreateFolderResult;
  json = std::visit(Overloaded{
                        [](const R::Success& v) {
                          Json j = tagged("success");
                          j["path"] = v.path;
                          return j;
                        },
                        [](const R::AlreadyExists&) { return tagged("already_exists"); },
                        [](const R::Error& v) { return error_variant("error", v.message); },
                    },
                    result.value);
}

void to_json(Json& json, const CreateCloudFolderResult& result) {
  using R = CreateCloudFolderResult;
  json = std::visit(Overloaded{
                        [](const R::Success& v) {
                          Json j = tagged("success");
                          j["folderId"] = v.folder_id;
                          j["path"] = v.path;
                          return j;
                        },
                        [](const R::AlreadyExists&) { return tagged("already_exists"); },
                        [](const R::Error& v) { return error_variant("error", v.message); },
                    },
                    result.value);
}

void to_json(Json& json, const OpenFileResult& result) {
  using R = OpenFileResult;
  json = std::visit(Overloaded{
                        [](const R::Success&) { return tagged("Success"); },
                        [](const R::FileNotFound& v) {
                          Json j = tagged("FileNotFound");
                          j["path"] = v.path;
                          return j;
                        },
                        [](const R::NoHandler& v) {
                          Json j = tagged("NoHandler");
                          j["path"] = v.path;
                          return j;
                        },
                        [](const R::ArchiveNotFound& v) {
                          Json j = tagged("ArchiveNotFound");
                          j["archive_path"] = v.archive_path;
                          return j;
                        },
                        [](const R::ExtractionFailed& v) {
                          Json j = tagged("ExtractionFailed");
                          j["archive_path"] = v.archive_path;
                          j["error"] = v.error;
                          return j;
                        },
                        [](const R::Error& v) { return error_variant("Error", v.message); },
                    },
                    result.value);
}

void to_json(Json& json, const ExtractArchiveResult& result) {
  using R = ExtractArchiveResult;
  json = std::visit(Overloaded{
                        [](const R::Success& v) {
                          Json j = tagged("Success");
                          j["files_extracted"] = v.files_extracted;
                          j["destination_path"] = v.destination_path;
                          return j;
                        },
                        [](const R::ArchiveNotFound& v) {
                          Json j = tagged("ArchiveNotFound");
                          j["archive_path"] = v.archive_path;
                          return j;
                        },
                        [](const R::ExtractionFailed& v) {
                          Json j = tagged("ExtractionFailed");
                          j["error"] = v.error;
                          return j;
                        },
                        [](const R::Error& v) { return error_variant("Error", v.message); },
                    },
                    result.value);
}

void to_json(Json& json, const SharePathResult& result) {
  using R = SharePathResult;
  json = std::visit(Overloaded{
                        [](const R::Resolved& v) {
                          Json j = tagged("Resolved");
                          j["path"] = v.path;
                          return j;
                        },
                        [](const R::FileNotFound& v) {
                          Json j = tagged("FileNotFound");
                          j["path"] = v.path;
                          return j;
                        },
                        [](const R::ArchiveNotFound& v) {
                          Json j = tagged("ArchiveNotFound");
                          j["archive_path"] = v.archive_path;
                          return j;
                        },
                        [](const R::ExtractionFailed& v) {
                          Json j = tagged("ExtractionFailed");
                          j["archive_path"] = v.archive_path;
                          j["error"] = v.error;
                          return j;
                        },
                        [](const R::Error& v) { return error_variant("Error", v.message); },
                    },
                    result.value);
}

void to_json(Json& json, const SourceCheckResult& result) {
  using R = SourceCheckResult;
  auto with_path = [](std::string_view variant, const std::string& path) {
    Json j = tagged(variant);
    j["path"] = path;
    return j;
  };
  json = std::visit(
      Overloaded{
          [](const R::Success& v) {
            Json j = tagged("success");
            j["source"] = v.source;
            return j;
          },
          [](const R::Valid&) { return tagged("valid"); },
          [&](const R::AlreadyExists& v) { return with_path("alreadyExists", v.path); },
          [](const R::PathOverlap& v) {
            Json j = tagged("pathOverlap");
            j["new_path"] = v.new_path;
            j["existing_source"] = v.existing_source;
            j["overlap_type"] = v.overlap_type;
            return j;
          },
          [&](const R::PermissionDenied& v) { return with_path("permissionDenied", v.path); },
          [&](const R::NotADirectory& v) { return with_path("notADirectory", v.path); },
          [&](const R::SystemRootBlocked& v) { return with_path("systemRootBlocked", v.path); },
          [](const R::Error& v) { return error_variant("error", v.message); },
      },
      result.value);
}

void to_json(Json& json, const FolderContents& contents) {
  json = Json::object();
  json["files"] = contents.files;
  json["subfolders"] = contents.subfolders;
  if (contents.cloud_subfolders) json["cloudSubfolders"] = *contents.cloud_subfolders;
  json["bundles"] = contents.bundles;
}

void to_json(Json& json, const CloudSubfolder& folder) {
  json = Json{{"name", folder.name}, {"id", folder.id}};
}

void to_json(Json& json, const CloudFolderEntry& entry) {
  json = Json{{"id", entry.id}, {"name", entry.name}};
}

void to_json(Json& json, const CrossSourceInfo& info) {
  json = Json{{"isCrossSource", info.is_cross_source},
              {"sourceNames", info.source_names},
              {"destinationType", info.destination_type},
              {"destinationName", info.destination_name}};
}

void to_json(Json& json, const StartupSyncSummary& summary) {
  json = Json{{"sourcesSynced", summary.sources_synced},
              {"sourcesFailed", summary.sources_failed},
              {"sourcesSkipped", summary.sources_skipped},
              {"durationMs", summary.duration_ms}};
}

void to_json(Json& json, const QueryValidation& validation) {
  json = Json{{"state", enum_name(validation.state)}, {"message", nullable(validation.message)}};
}

void to_json(Json& json, const CursorPosition& position) {
  json = Json{{"x", position.x}, {"y", position.y}};
}

}  // namespace kendrivel::models
