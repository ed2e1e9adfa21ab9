/*
 * Creates and deletes folders in a cloud account and keeps the catalogue and the listeners in
 * step. Work runs under the operation lock, and the provider is changed before the database rows.
 * Once the provider has succeeded, a database failure is only logged, because the cloud change
 * stands either way. Expected provider refusals become variants of the result, while a source that
 * cannot be resolved is an error. Single and batch deletion share one helper and differ in how
 * they announce and sum up.
 */
#include "operations/cloud_folders.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cloud/cloud_items.h"
#include "models/event_names.h"
#include "models/event_payloads.h"
#include "operations/cloud_files.h"
#include "operations/deletes.h"
#include "operations/locked_run.h"
#include "operations/source_roots.h"
#include "persistence/operation_writers.h"
#include "persistence/row_writers.h"
#include "persistence/sources.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

namespace {

using models::DeleteFolderResult;

void announce_account(EventSink& events, const std::string& account_id) {
  events.emit(models::kCloudFilesChangedEvent, Json(models::CloudFilesChanged{account_id}));
}

// Used to sort provider failures by their message text, which is where the helpers below look for
// status codes and keywords.
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The provider deletes the folder first; only then do its rows go.
DeleteFolderResult delete_one_cloud_folder(const persistence::Database& db, int64_t source_id,
                                           const CloudFolderRef& folder,
                                           const persistence::CloudSourceInfo& cloud) {
  // Both the id and the path are given, so the folder can be checked against the source roots
  // before a request is made.
  const SourceRootTarget target{
      SourceRootTarget::Remote{source_id, folder.folder_id, folder.folder_path}};
  // Must come before the provider call: a folder that is refused here has to stay in the cloud.
  if (auto refusal = refuse_source_root(db, target, "delete")) {
    return {DeleteFolderResult::SourceRoot{std::move(*refusal)}};
  }
  spdlog::info("delete_cloud_folder: deleting folder {} (id: {}) from source {}",
               folder.folder_path, folder.folder_id, source_id);
  // The provider is addressed by folder id, while the rows further down are found by folder path,
  // so both parts of the reference must describe the same folder.
  if (auto deleted = cloud::delete_cloud_item(cloud.provider, cloud.account_id, folder.folder_id);
      !deleted) {
    const std::string& text = deleted.error().message();
    // A folder that is already gone gets its own outcome, so callers can tell it from a real
    // failure.
    if (contains(text, "not_found") || contains(text, "404"))
      return {DeleteFolderResult::NotFound{}};
    return {DeleteFolderResult::Error{text}};
  }
  spdlog::info("delete_cloud_folder: successfully deleted folder {}", folder.folder_path);
  // File rows and folder rows are removed in separate steps, and the second is tried even when the
  // first fails.
  if (auto rows = persistence::delete_subtree_rows(db, source_id, folder.folder_path); !rows) {
    spdlog::warn("delete_cloud_folder: failed to clean up files database entries: {}",
                 rows.error().message());
  }
  if (auto rows = persistence::delete_folder_subtree(db, source_id, folder.folder_path); !rows) {
    spdlog::warn("delete_cloud_folder: failed to clean up folders database entries: {}",
                 rows.error().message());
  }
  return {DeleteFolderResult::Success{}};
}

}  // namespace

Result<models::CreateCloudFolderResult> create_cloud_folder(
    int64_t source_id, const std::string& parent_folder_id, const std::string& folder_name,
    EventSink& events, const persistence::Database& db, const LockManager& lock) {
  using R = models::CreateCloudFolderResult;
  // Held until the function returns, so the request, the folder row and the event all happen under
  // one permit.
  auto permit = lock.acquire();
  ASSIGN_OR_RETURN(auto cloud, cloud_source_of(db, source_id));
  auto created =
      cloud::create_remote_folder(cloud.provider, cloud.account_id, parent_folder_id, folder_name);
  if (!created) {
    const std::string& text = created.error().message();
    // A taken name is recognised from the text: a message containing "409" answers AlreadyExists,
    // and one with none of these parts is passed on as Error.
    if (contains(text, "409") || contains(text, "conflict") || contains(text, "already exists")) {
      return R{R::AlreadyExists{}};
    }
    return R{R::Error{text}};
  }
  spdlog::info("create_cloud_folder: created folder {} with id {}", created->path, created->id);
  // The row uses the path the provider answered, together with the name that was asked for.
  if (auto tracked = persistence::upsert_folder(db, source_id, created->path, folder_name);
      !tracked) {
    spdlog::warn("create_cloud_folder: failed to track folder in database: {}",
                 tracked.error().message());
  }
  // Sent even when tracking failed, because the folder does exist in the account by now.
  announce_account(events, cloud.account_id);
  return R{R::Success{created->id, created->path}};
}

Result<DeleteFolderResult> delete_cloud_folder(int64_t source_id, const CloudFolderRef& folder,
                                               EventSink& events, const persistence::Database& db,
                                               const LockManager& lock) {
  return run_locked(lock, events, db, {source_id}, [&]() -> Result<DeleteFolderResult> {
    ASSIGN_OR_RETURN(auto cloud, cloud_source_of(db, source_id));
    DeleteFolderResult outcome = delete_one_cloud_folder(db, source_id, folder, cloud);
    // Only a real deletion changes the account, so a refusal, a missing folder or an error sends
    // no event.
    if (std::holds_alternative<DeleteFolderResult::Success>(outcome.value)) {
      announce_account(events, cloud.account_id);
    }
    return outcome;
  });
}

Result<models::OperationResult> delete_cloud_folders(int64_t source_id,
                                                     const std::vector<CloudFolderRef>& folders,
                                                     EventSink& events,
                                                     const persistence::Database& db,
                                                     const LockManager& lock) {
  return run_locked(lock, events, db, {source_id}, [&]() -> Result<models::OperationResult> {
    // Answered before the source is looked up, so an empty list succeeds with a count of 0 even
    // for an unknown source.
    if (folders.empty()) return models::OperationResult{models::OperationResult::Success{0, {}}};
    ASSIGN_OR_RETURN(auto cloud, cloud_source_of(db, source_id));
    std::vector<std::pair<std::string, DeleteFolderResult>> outcomes;
    bool any_deleted = false;
    // One folder's failure does not stop the rest; each outcome is kept with its path, in the
    // order given, for the summary.
    for (const CloudFolderRef& folder : folders) {
      DeleteFolderResult outcome = delete_one_cloud_folder(db, source_id, folder, cloud);
      any_deleted |= std::holds_alternative<DeleteFolderResult::Success>(outcome.value);
      outcomes.emplace_back(folder.folder_path, std::move(outcome));
    }
    // One event covers the whole batch: with three folders of which two are deleted, listeners
    // hear once.
    if (any_deleted) announce_account(events, cloud.account_id);
    return summarize_folder_deletes(outcomes);
  });
}

}  // namespace kendrivel::operations

namespace kendrivel {

Result<operations::CloudFolderRef> JsonReader<operations::CloudFolderRef>::read(const Json& value) {
  operations::CloudFolderRef folder;
  RecordReader reader("struct CloudFolderRef");
  // Both keys must be present, as in {"folderId": "a1", "folderPath": "/Docs"}; a failed read
  // returns the error instead of a half-filled reference.
  reader.required("folderId", folder.folder_id).required("folderPath", folder.folder_path);
  RETURN_IF_ERROR(reader.read(value));
  return folder;
}

}  // namespace kendrivel
