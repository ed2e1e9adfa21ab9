/*
 * Builds the JSON replies that commands send back to the interface. A result with several outcomes
 * holds a variant in its value member; std::visit picks the lambda for the outcome, and tagged
 * turns it into one flat object whose "type" names the outcome, with its fields beside it. Plain
 * records become objects directly. Tags and keys are written out by hand and their spelling
 * differs between results, so each has to be kept exactly as it stands.
 */
#include "models/replies.h"

namespace kendrivel::models {

namespace {

// Merges the lambdas into one callable whose overloads std::visit chooses from by the type of the
// alternative. An alternative that none of the lambdas accepts is a compile error, so a new
// outcome cannot go unwritten.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// The tag is a parameter because some results spell it "error" and others "Error"; the message key
// is the same for both.
Json error_variant(std::string_view name, const std::string& message) {
  return tagged(name, {{"message", message}});
}

// Shared by the folder deletion and rename results, so a refusal to touch a source's root looks
// the same in both.
Json source_root_variant(const SourceRootRefusal& refusal) {
  return tagged("source_root", {{"sourceName", refusal.source_name}, {"message", refusal.message}});
}

}  // namespace

// The tag goes in first and the fields follow in the order given: tagged("success", {{"path",
// "/a"}}) gives {"type":"success","path":"/a"}. A field must not be called "type", as it would
// overwrite the tag. Without fields the object holds the tag alone.
Json tagged(std::string_view variant, std::initializer_list<std::pair<const char*, Json>> fields) {
  Json json = Json::object();
  json["type"] = variant;
  for (const auto& [key, value] : fields) json[key] = value;
  return json;
}

void to_json(Json& json, const FailedItem& item) {
  // Each inner brace is a pair that starts with a string, which is what makes the list an object.
  // An entry of another shape would turn the whole value into an array.
  json = Json{{"path", item.path}, {"error", item.error}};
}

// Names the file by its id, where FailedItem gives a path; the reason is under "error" in both.
void to_json(Json& json, const RenameFailure& failure) {
  json = Json{{"fileId", failure.file_id}, {"error", failure.error}};
}

void to_json(Json& json, const FileConflict& conflict) {
  // Source and destination values sit side by side under prefixed keys in one flat object, and all
  // the keys are written for every conflict.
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
  // The reply is assigned only after the visit has returned the finished object, so json never
  // holds a half-written result.
  json = std::visit(Overloaded{
                        [](const R::Success& v) {
                          return tagged("success", {{"filesProcessed", v.files_processed},
                                                    {"newFileIds", v.new_file_ids}});
                        },
                        [](const R::PartialSuccess& v) {
                          // Like success, with the failed items added, so both the count and the
                          // new ids are still reported when some items fail.
                          return tagged("partial_success", {{"filesProcessed", v.files_processed},
                                                            {"failed", v.failed},
                                                            {"newFileIds", v.new_file_ids}});
                        },
                        [](const R::Conflicts& v) {
                          // Carries the operation's id beside the list of conflicts and, unlike
                          // the other outcomes with fields, no count of processed files.
                          return tagged("conflicts", {{"conflicts", v.conflicts},
                                                      {"operationId", v.operation_id}});
                        },
                        [](const R::Error& v) { return error_variant("error", v.message); },
                        [](const R::Cancelled& v) {
                          // Has the same fields as partial_success, so what was done before the
                          // cancellation is not lost; only the tag tells the two apart.
                          return tagged("cancelled", {{"filesProcessed", v.files_processed},
                                                      {"failed", v.failed},
                                                      {"newFileIds", v.new_file_ids}});
                        },
                    },
                    result.value);
}

void to_json(Json& json, const BatchRenameResult& result) {
  using R = BatchRenameResult;
  json = std::visit(Overloaded{
                        [](const R::Success& v) {
                          return tagged("success", {{"filesProcessed", v.files_processed},
                                                    {"undoId", v.undo_id}});
                        },
                        [](const R::PartialSuccess& v) {
                          // The undo id is sent here as well as on full success, which keeps a
                          // partly completed rename tied to its undo entry.
                          return tagged("partial_success", {{"filesProcessed", v.files_processed},
                                                            {"failed", v.failed},
                                                            {"undoId", v.undo_id}});
                        },
                        [](const R::Error& v) { return error_variant("error", v.message); },
                    },
                    result.value);
}

void to_json(Json& json, const DeleteFolderResult& result) {
  using R = DeleteFolderResult;
  // The first three outcomes have no fields, so their reply is just the tag, such as
  // {"type":"not_found"}.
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
                          return tagged("success", {{"newPath", v.new_path}});
                        },
                        [](const R::Conflict& v) {
                          // Reports the path that is already there under "existingPath", apart
                          // from the "newPath" of a success.
                          return tagged("conflict", {{"existingPath", v.existing_path}});
                        },
                        [](const R::SourceRoot& v) { return source_root_variant(v); },
                        [](const R::Error& v) { return error_variant("error", v.message); },
                    },
                    result.value);
}

void to_json(Json& json, const CreateFolderResult& result) {
  using R = CreateFolderResult;
  // An existing folder is an outcome of its own, not an error, and comes without a path.
  json = std::visit(Overloaded{
                        [](const R::Success& v) {
                          return tagged("success", {{"path", v.path}});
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
                          // Adds the folder's id to the path, which the reply for a local folder
                          // does not have.
                          return tagged("success", {{"folderId", v.folder_id}, {"path", v.path}});
                        },
                        [](const R::AlreadyExists&) { return tagged("already_exists"); },
                        [](const R::Error& v) { return error_variant("error", v.message); },
                    },
                    result.value);
}

void to_json(Json& json, const OpenFileResult& result) {
  using R = OpenFileResult;
  // From here through SharePathResult the tags are capitalised and the keys use underscores:
  // "FileNotFound" and "archive_path", not "file_not_found" and "archivePath". Code that tests
  // "type" has to match this case exactly.
  json = std::visit(Overloaded{
                        [](const R::Success&) { return tagged("Success"); },
                        [](const R::FileNotFound& v) {
                          return tagged("FileNotFound", {{"path", v.path}});
                        },
                        [](const R::NoHandler& v) {
                          return tagged("NoHandler", {{"path", v.path}});
                        },
                        [](const R::ArchiveNotFound& v) {
                          return tagged("ArchiveNotFound", {{"archive_path", v.archive_path}});
                        },
                        [](const R::ExtractionFailed& v) {
                          // Gives the archive as well as the error, unlike the outcome of the same
                          // name in ExtractArchiveResult.
                          return tagged("ExtractionFailed",
                                        {{"archive_path", v.archive_path}, {"error", v.error}});
                        },
                        [](const R::Error& v) { return error_variant("Error", v.message); },
                    },
                    result.value);
}

void to_json(Json& json, const ExtractArchiveResult& result) {
  using R = ExtractArchiveResult;
  json = std::visit(Overloaded{
                        [](const R::Success& v) {
                          return tagged("Success", {{"files_extracted", v.files_extracted},
                                                    {"destination_path", v.destination_path}});
                        },
                        [](const R::ArchiveNotFound& v) {
                          return tagged("ArchiveNotFound", {{"archive_path", v.archive_path}});
                        },
                        [](const R::ExtractionFailed& v) {
                          // Holds the error alone; a reader must not expect "archive_path" here as
                          // it does when opening a file.
                          return tagged("ExtractionFailed", {{"error", v.error}});
                        },
                        [](const R::Error& v) { return error_variant("Error", v.message); },
                    },
                    result.value);
}

void to_json(Json& json, const SharePathResult& result) {
  using R = SharePathResult;
  json = std::visit(Overloaded{
                        [](const R::Resolved& v) {
                          // The success case of this result is tagged "Resolved", so a check for
                          // "Success" would not match it.
                          return tagged("Resolved", {{"path", v.path}});
                        },
                        [](const R::FileNotFound& v) {
                          return tagged("FileNotFound", {{"path", v.path}});
                        },
                        [](const R::ArchiveNotFound& v) {
                          return tagged("ArchiveNotFound", {{"archive_path", v.archive_path}});
                        },
                        [](const R::ExtractionFailed& v) {
                          return tagged("ExtractionFailed",
                                        {{"archive_path", v.archive_path}, {"error", v.error}});
                        },
                        [](const R::Error& v) { return error_variant("Error", v.message); },
                    },
                    result.value);
}

void to_json(Json& json, const SourceCheckResult& result) {
  using R = SourceCheckResult;
  // Serves the outcomes whose only field is a path. The lambdas below capture it by reference,
  // which holds because the visit ends before this function returns.
  auto with_path = [](std::string_view variant, const std::string& path) {
    return tagged(variant, {{"path", path}});
  };
  json = std::visit(
      Overloaded{
          [](const R::Success& v) {
            return tagged("success", {{"source", v.source}});
          },
          [](const R::Valid&) { return tagged("valid"); },
          [&](const R::AlreadyExists& v) { return with_path("alreadyExists", v.path); },
          [](const R::PathOverlap& v) {
            // The tags of this result are camelCase, but the keys of this outcome use underscores.
            return tagged("pathOverlap", {{"new_path", v.new_path},
                                          {"existing_source", v.existing_source},
                                          {"overlap_type", v.overlap_type}});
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
  // Without cloud subfolders the key is left out altogether and not set to null, while a list that
  // is present but empty is written as []. A reader can therefore tell the two cases apart.
  if (contents.cloud_subfolders) json["cloudSubfolders"] = *contents.cloud_subfolders;
  json["bundles"] = contents.bundles;
}

void to_json(Json& json, const CloudSubfolder& folder) {
  // Name first, then id; CloudFolderEntry writes the same two keys the other way round, and Json
  // keeps the order of insertion.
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
  // Synced, failed and skipped sources are reported under separate keys, so skipped ones do not
  // have to be worked out from the other two.
  json = Json{{"sourcesSynced", summary.sources_synced},
              {"sourcesFailed", summary.sources_failed},
              {"sourcesSkipped", summary.sources_skipped},
              {"durationMs", summary.duration_ms}};
}

void to_json(Json& json, const QueryValidation& validation) {
  // The state goes out as its wire name, such as "incomplete", and not as a number. The message
  // key is present for every state.
  json = Json{{"state", enum_name(validation.state)}, {"message", nullable(validation.message)}};
}

void to_json(Json& json, const CursorPosition& position) {
  json = Json{{"x", position.x}, {"y", position.y}};
}

void to_json(Json& json, const AppBundleInfo& info) {
  // Both keys are written even when a bundle lacks an icon or a display name, unlike
  // cloudSubfolders above, which disappears when absent.
  json = Json{{"iconUrl", nullable(info.icon_url)}, {"displayName", nullable(info.display_name)}};
}

}  // namespace kendrivel::models
