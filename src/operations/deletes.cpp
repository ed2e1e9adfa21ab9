/*
 * Deletes files and folders from their stores first and drops their catalogue rows after, so an
 * entry whose removal was refused keeps its rows. Files go through delete_files_locked, which
 * collects failures instead of stopping. Folders pass a source-root check and then reach
 * delete_stored_folder, which takes the removal step as a function: discard for cloud and network
 * folders, the caller's deleter for local ones. The commands run this work inside run_locked with
 * the sources it may touch; delete_local_folder takes no lock itself. Lists of folder outcomes end
 * in summarize_folder_deletes, which turns them into one reply.
 */
#include "operations/deletes.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "operations/local_files.h"
#include "operations/locked_run.h"
#include "operations/path_text.h"
#include "operations/progress.h"
#include "operations/source_roots.h"
#include "operations/store_edits.h"
#include "persistence/files.h"
#include "persistence/operation_writers.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "store/registry.h"
#include "util/expected_macros.h"
#include "util/utf8.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
using models::DeleteFolderResult;
using models::FailedItem;
using models::OperationResult;

// How many distinct failure messages a summary spells out before it counts the rest.
constexpr size_t kMessagesNamed = 3;

// The user's deletion of an entry: one on this disk goes to the desktop trash (waiting at most
// 10 s for it), any other is removed by its store, whose service may keep it in a recycle bin
// of its own.
Status discard(TaskRunner& runner, const store::StoredFile& entry) {
  if (auto on_disk = entry.store->local_file(entry.ref)) {
    // Looked up without following links, so a symlink whose target is gone still counts as present
    // and can be deleted. The kNotFound code matters to delete_stored_folder, which reads it as a
    // folder already gone.
    if (!platform::entry_info(*on_disk, platform::Links::kNoFollow)) {
      return fail(ErrorCode::kNotFound, "File not found on disk");
    }
    return move_to_trash(runner, *on_disk);
  }
  return entry.store->remove(entry.ref);
}

// The bare file name for the progress card. A name that is not valid UTF-8 gives nullopt, and the
// step is then reported without a name.
std::optional<std::string> shown_name(const std::string& path) {
  auto name = fs::path(path).filename().native();
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

// A catalogued file about to be deleted, in its store.
struct DoomedFile {
  // The row is kept beside the store entry because its id, path and source are still needed after
  // the entry itself is gone.
  persistence::FileRecord row;
  store::StoredFile stored;
};

// Works in three passes: read and sort out the rows, delete from the stores, then update the
// catalogue. The caller must hold the file-operation lock, as delete_files does through
// run_locked.
Result<OperationResult> delete_files_locked(const std::vector<int64_t>& file_ids, EventSink& events,
                                            const persistence::Database& db, TaskRunner& runner,
                                            const store::StoreRegistry& stores) {
  // Answered before the reporter exists, so an empty request emits no progress.
  if (file_ids.empty()) return OperationResult{OperationResult::Success{0, {}}};
  ProgressReporter reporter{events, new_operation_id(), file_ids.size(), 0, OperationKind::kDelete};
  emit_operation_progress(reporter, OperationStatus::kInProgress);

  // Every row is read before anything is deleted.
  std::vector<FailedItem> failed;
  std::vector<DoomedFile> doomed;
  std::vector<int64_t> sources;  // of the files that could go, first seen first
  for (int64_t id : file_ids) {
    auto file = persistence::get_file_by_id(db, id);
    if (!file) {
      failed.push_back({fmt::format("file_id:{}", id),
                        fmt::format("File not found: {}", file.error().message())});
      continue;
    }
    // Refused before its source is noted below, so a request made up of archive entries alone
    // leaves the list of sources to announce empty.
    if (file->archive_id) {
      failed.push_back({file->path, "Cannot delete files from archives"});
      continue;
    }
    // A linear search keeps the sources unique and in order of first appearance: files from
    // sources 4, 7 and 4 give 4, 7.
    if (std::find(sources.begin(), sources.end(), file->source_id) == sources.end()) {
      sources.push_back(file->source_id);
    }
    auto stored = stores.for_file(*file);
    if (!stored) {
      failed.push_back({file->path, stored.error().message()});
      continue;
    }
    doomed.push_back({std::move(*file), std::move(*stored)});
  }

  // Each file on its own: one that cannot go is listed, and the next one is tried.
  std::vector<int64_t> deleted;
  // These point into doomed, which must not grow or shrink until the last loop below has used
  // them.
  std::vector<const persistence::FileRecord*> deleted_rows;
  for (const DoomedFile& file : doomed) {
    auto removed = discard(runner, file.stored);
    // Counted before the result is checked, so a file that could not be removed moves the card
    // forward too.
    ++reporter.current;
    emit_operation_progress(reporter, OperationStatus::kInProgress, shown_name(file.row.path));
    if (!removed) {
      failed.push_back({lossy_utf8(file.row.path), removed.error().message()});
      continue;
    }
    deleted.push_back(file.row.id);
    deleted_rows.push_back(&file.row);
  }

  // One call for all the ids whose removal succeeded; a file that failed keeps its row and can be
  // tried again. An error here ends the command after the files themselves have gone, with neither
  // the folder rows nor the announcement below.
  RETURN_IF_ERROR(persistence::delete_files_from_index(db, deleted));
  // An emptied folder of this disk stays listed; each folder once, however many files it lost.
  std::set<std::pair<int64_t, fs::path>> kept_folders;
  for (const persistence::FileRecord* row : deleted_rows) {
    // Rows with a remote_id are passed over. For the rest the set is keyed by source and parent
    // folder, so three files deleted from /a/b lead to a single ensure_folder_row call.
    if (row->remote_id) continue;
    if (kept_folders.emplace(row->source_id, fs::path(row->path).parent_path()).second) {
      persistence::ensure_folder_row(db, row->source_id, row->path);
    }
  }
  announce_cloud_accounts(events, db, sources);

  // With five files, no failure gives Success with 5; two failures give PartialSuccess with 3 and
  // the two listed; five failures give the error "Failed to delete 5 files". A single file that
  // fails passes on its own message instead.
  if (failed.empty()) {
    emit_operation_progress(reporter, OperationStatus::kCompleted);
    return OperationResult{OperationResult::Success{deleted.size(), {}}};
  }
  if (!deleted.empty()) {
    emit_operation_progress(reporter, OperationStatus::kCompleted);
    return OperationResult{OperationResult::PartialSuccess{deleted.size(), std::move(failed), {}}};
  }
  std::string message = failed.size() == 1
                            ? failed.front().error
                            : fmt::format("Failed to delete {} files", failed.size());
  emit_operation_progress(reporter, OperationStatus::kFailed, std::nullopt, message);
  return OperationResult{OperationResult::Error{std::move(message)}};
}

// The folder and everything below it leave the catalogue. The folder is gone from its store
// already: rows a failure leaves behind go with the next index or synchronisation.
void forget_folder(const persistence::Database& db, int64_t source_id, std::string_view path) {
  // Logged, not returned, so the folders' rows are still tried when the files' rows cannot be
  // removed.
  if (auto rows = persistence::delete_subtree_rows(db, source_id, path); !rows) {
    spdlog::warn("delete folder {}: its files' rows stay: {}", path, rows.error().message());
  }
  if (auto rows = persistence::delete_folder_subtree(db, source_id, path); !rows) {
    spdlog::warn("delete folder {}: its folders' rows stay: {}", path, rows.error().message());
  }
}

// Where a folder's rows are: its source and its catalogue path; none for a folder of this disk
// that no source holds.
struct FolderRows {
  int64_t source_id = 0;
  std::string path;
};

// The folder deleted from its store by `remover`, then its rows. A folder already gone from
// its store is not_found, and its rows go all the same.
DeleteFolderResult delete_stored_folder(
    const persistence::Database& db, const store::StoredFile& folder,
    const std::optional<FolderRows>& rows,
    const std::function<Status(const store::StoredFile&)>& remover) {
  // The answer has three forms: an error, when nothing is known and nothing may be touched; an
  // empty value, when the folder is absent; or the entry, which must be a folder to go on.
  auto found = folder.store->stat(folder.ref);
  if (!found) return {DeleteFolderResult::Error{found.error().message()}};
  if (*found && !(*found)->is_folder) return {DeleteFolderResult::NotADirectory{}};
  bool removed = false;
  if (*found) {
    auto gone = remover(folder);
    // The folder can vanish between stat and the removal. That is treated like a folder absent
    // from the start, while other errors return here and keep the rows, since the folder may still
    // exist.
    if (!gone && gone.error().code() != ErrorCode::kNotFound) {
      return {DeleteFolderResult::Error{gone.error().message()}};
    }
    removed = gone.has_value();
  }
  // Must stay below the error returns above: from here on the folder is known to be gone, whether
  // this call removed it or not.
  if (rows) forget_folder(db, rows->source_id, rows->path);
  if (!removed) return {DeleteFolderResult::NotFound{}};
  return {DeleteFolderResult::Success{}};
}

// Precondition: the outcome is not a Success. The last line assumes that Error is what remains,
// and std::get would throw on a Success; summarize_folder_deletes tests for success before calling
// this.
std::string failure_text(const DeleteFolderResult& outcome) {
  if (std::holds_alternative<DeleteFolderResult::NotFound>(outcome.value)) {
    return "Folder not found";
  }
  if (std::holds_alternative<DeleteFolderResult::NotADirectory>(outcome.value)) {
    return "Not a folder";
  }
  if (const auto* root = std::get_if<DeleteFolderResult::SourceRoot>(&outcome.value)) {
    return root->message;
  }
  return std::get<DeleteFolderResult::Error>(outcome.value).message;
}

// A root separator with nothing but separators after it: the whole volume.
bool is_volume_root(std::string_view path) {
  // "/", "//" and "\" are volume roots; "" and "/home" are not.
  return !path.empty() && path.find_first_not_of("/\\") == std::string_view::npos;
}

models::DeleteFolderResult delete_one_folder(const std::string& folder_path,
                                             const persistence::Database& db, TaskRunner& runner) {
  return delete_local_folder(
      folder_path, db, [&runner](const std::string& path) { return trash_folder(runner, path); });
}

// One folder of a cloud or network source, named as its listing names it: by its path, and by
// the service's reference where the service keeps one (an empty reference is the root).
DeleteFolderResult delete_remote_folder(const persistence::Database& db,
                                        const store::StoreRegistry& stores, int64_t source_id,
                                        const std::string& folder_path,
                                        std::optional<std::string> folder_id,
                                        TaskRunner& runner) {
  const SourceRootTarget target{SourceRootTarget::Remote{source_id, folder_id, folder_path}};
  // A refusal ends the call before the store is opened, so a source's root never reaches the
  // remover.
  if (auto refusal = refuse_source_root(db, target, "delete")) {
    return {DeleteFolderResult::SourceRoot{std::move(*refusal)}};
  }
  spdlog::info("delete folder {} (id: {}) of source {}", folder_path, folder_id.value_or(""),
               source_id);
  // folder_id is moved away here, so the root check and the log line that read it have to come
  // first.
  auto stored = stores.for_folder(source_id, folder_path, std::move(folder_id));
  if (!stored) return {DeleteFolderResult::Error{stored.error().message()}};
  // The same path names the folder in its store and its rows in the catalogue, and discard is
  // bound to the runner to fit the one-argument remover.
  return delete_stored_folder(db, *stored, FolderRows{source_id, folder_path},
                              [&](const store::StoredFile& entry) { return discard(runner, entry); });
}

bool succeeded(const DeleteFolderResult& outcome) {
  return std::holds_alternative<DeleteFolderResult::Success>(outcome.value);
}

// The cloud account of a source, or the command's failure: these commands are the cloud
// sources' own.
Status require_cloud_source(const persistence::Database& db, int64_t source_id) {
  ASSIGN_OR_RETURN(const auto cloud, persistence::get_cloud_source_info(db, source_id),
                   "Failed to get cloud source info");
  // Reading worked but there is no cloud record for this id, which is kept apart from the read
  // failure above by its own message.
  if (!cloud) return fail(ErrorCode::kNotFound, "Cloud source not found");
  return {};
}

}  // namespace

Result<OperationResult> delete_files(const std::vector<int64_t>& file_ids, EventSink& events,
                                     const persistence::Database& db,
                                     const store::StoreRegistry& stores, const LockManager& lock,
                                     TaskRunner& runner) {
  // Gathered before the run because the ids lead to their sources through rows that the deletion
  // removes.
  const auto affected = collect_affected_sources(db, file_ids, {});
  return run_locked(lock, events, db, affected,
                    [&] { return delete_files_locked(file_ids, events, db, runner, stores); });
}

models::DeleteFolderResult delete_folder(const std::string& folder_path, EventSink& events,
                                         const persistence::Database& db, const LockManager& lock,
                                         TaskRunner& runner) {
  const std::vector<std::string> paths{folder_path};
  const auto affected = collect_affected_sources(db, {}, paths);
  return run_locked(lock, events, db, affected,
                    [&] { return delete_one_folder(folder_path, db, runner); });
}

OperationResult delete_folders(const std::vector<std::string>& folder_paths, EventSink& events,
                               const persistence::Database& db, const LockManager& lock,
                               TaskRunner& runner) {
  const auto affected = collect_affected_sources(db, {}, folder_paths);
  // The lock is taken once around the whole list, so no other holder of it can step in between two
  // folders.
  return run_locked(lock, events, db, affected, [&] {
    std::vector<std::pair<std::string, models::DeleteFolderResult>> outcomes;
    for (const auto& path : folder_paths)
      outcomes.emplace_back(path, delete_one_folder(path, db, runner));
    return summarize_folder_deletes(outcomes);
  });
}

Result<DeleteFolderResult> delete_cloud_folder(int64_t source_id, const CloudFolderRef& folder,
                                               EventSink& events, const persistence::Database& db,
                                               const LockManager& lock, TaskRunner& runner) {
  return run_locked(lock, events, db, {source_id}, [&]() -> Result<DeleteFolderResult> {
    // Checked inside the lock and before a store is opened, so a source of another kind is left
    // untouched.
    RETURN_IF_ERROR(require_cloud_source(db, source_id));
    const store::StoreRegistry stores(db, nullptr);
    DeleteFolderResult outcome = delete_remote_folder(db, stores, source_id, folder.folder_path,
                                                      folder.folder_id, runner);
    // The address and a count of 1 pass the single id as a list.
    if (succeeded(outcome)) announce_cloud_accounts(events, db, {&source_id, 1});
    return outcome;
  });
}

Result<OperationResult> delete_cloud_folders(int64_t source_id,
                                             const std::vector<CloudFolderRef>& folders,
                                             EventSink& events, const persistence::Database& db,
                                             const LockManager& lock, TaskRunner& runner) {
  return run_locked(lock, events, db, {source_id}, [&]() -> Result<OperationResult> {
    if (folders.empty()) return OperationResult{OperationResult::Success{0, {}}};
    RETURN_IF_ERROR(require_cloud_source(db, source_id));
    const store::StoreRegistry stores(db, nullptr);
    std::vector<std::pair<std::string, DeleteFolderResult>> outcomes;
    bool any_deleted = false;
    for (const CloudFolderRef& folder : folders) {
      DeleteFolderResult outcome = delete_remote_folder(db, stores, source_id, folder.folder_path,
                                                      folder.folder_id, runner);
      // Read before the outcome is moved into the list on the next line. One success among many is
      // enough for the single announcement after the loop.
      any_deleted |= succeeded(outcome);
      outcomes.emplace_back(folder.folder_path, std::move(outcome));
    }
    if (any_deleted) announce_cloud_accounts(events, db, {&source_id, 1});
    return summarize_folder_deletes(outcomes);
  });
}

models::DeleteFolderResult delete_network_folder(int64_t source_id, std::string_view folder_path,
                                                 EventSink& events, const persistence::Database& db,
                                                 const store::StoreRegistry& stores,
                                                 const LockManager& lock, TaskRunner& runner) {
  return run_locked(lock, events, db, {source_id}, [&]() -> DeleteFolderResult {
    // An empty path names the root as "/" does.
    const std::string path = folder_path.empty() ? "/" : std::string(folder_path);
    const SourceRootTarget root{SourceRootTarget::Remote{source_id, std::nullopt, path}};
    // delete_remote_folder makes this check again; made here, it lets a root answer SourceRoot
    // before the source's kind is examined.
    if (auto refusal = refuse_source_root(db, root, "delete")) {
      return {DeleteFolderResult::SourceRoot{std::move(*refusal)}};
    }
    // The command is the network sources' own: any other source is refused before its store.
    auto source = persistence::get_source(db, source_id);
    // A failed read, an unknown id and a source of another kind each get their own message, and
    // the order matters: the later tests dereference what the earlier ones have established.
    if (!source) return {DeleteFolderResult::Error{source.error().message()}};
    if (!*source) return {DeleteFolderResult::Error{"Source not found"}};
    if (!(*source)->network()) return {DeleteFolderResult::Error{"Not a network source"}};
    DeleteFolderResult outcome =
        delete_remote_folder(db, stores, source_id, path, std::nullopt, runner);
    // Another client may have removed it already: the folder is gone, as asked.
    if (std::holds_alternative<DeleteFolderResult::NotFound>(outcome.value)) {
      // delete_stored_folder has already dropped the rows in this case, so the catalogue agrees
      // with the success reported here.
      return {DeleteFolderResult::Success{}};
    }
    return outcome;
  });
}

models::DeleteFolderResult delete_local_folder(const std::string& folder_path,
                                               const persistence::Database& db,
                                               const FolderDeleter& deleter) {
  // The refusals run from the most specific to the most general, so a source's root is answered as
  // SourceRoot and not with the wider messages below.
  if (auto refusal = refuse_source_root(db, {SourceRootTarget::Local{folder_path}}, "delete")) {
    return {DeleteFolderResult::SourceRoot{std::move(*refusal)}};
  }
  if (is_volume_root(folder_path)) {
    spdlog::warn("delete: refused — {} is a whole volume's root", folder_path);
    return {DeleteFolderResult::Error{"That is a whole drive, not a folder Kendrivel can delete."}};
  }
  const auto source =
      persistence::resolve_local_path(db, folder_path, persistence::PathMatchMode::kWithin);
  if (!source) {
    // The dereference relies on refuse_outside_sources giving a text whenever resolve_local_path
    // finds no source, so the two must keep agreeing on what lies inside one.
    return {DeleteFolderResult::Error{*refuse_outside_sources(db, folder_path, "delete")}};
  }
  // The catalogue rows and the disk lookup use the forward-slash form, while the deleter below
  // receives the path exactly as the caller wrote it.
  const std::string path = to_forward_slashes(folder_path);
  const std::optional<FolderRows> rows = FolderRows{source->id, path};
  const store::StoreRegistry stores(db, nullptr);
  return delete_stored_folder(db, {stores.disk(), {path}}, rows,
                              [&](const store::StoredFile&) { return deleter(folder_path); });
}

models::OperationResult summarize_folder_deletes(
    const std::vector<std::pair<std::string, models::DeleteFolderResult>>& outcomes) {
  using R = models::OperationResult;
  uint64_t deleted = 0;
  std::vector<models::FailedItem> failed;
  for (const auto& [path, outcome] : outcomes) {
    if (succeeded(outcome)) {
      ++deleted;
    } else {
      failed.push_back({path, failure_text(outcome)});
    }
  }
  // An empty list of outcomes also ends here, as Success with 0.
  if (failed.empty()) return {R::Success{deleted, {}}};
  if (deleted > 0) return {R::PartialSuccess{deleted, std::move(failed), {}}};
  // Nothing was deleted, so the reply is one message. Repeated texts are merged in order of first
  // appearance: four folders that were all not found give "Folder not found" once.
  std::vector<std::string> distinct;
  for (const auto& item : failed) {
    if (std::find(distinct.begin(), distinct.end(), item.error) == distinct.end()) {
      distinct.push_back(item.error);
    }
  }
  // Five distinct messages A to E give "A; B; C; and 2 more", while exactly three give "A; B; C"
  // with no count. The list holds at least one message here, because an empty failed has returned
  // above.
  const size_t named = std::min(distinct.size(), kMessagesNamed);
  std::string message =
      fmt::format("{}", fmt::join(distinct.begin(), distinct.begin() + named, "; "));
  if (distinct.size() > kMessagesNamed) {
    message = fmt::format("{}; and {} more", message, distinct.size() - kMessagesNamed);
  }
  return {R::Error{std::move(message)}};
}

}  // namespace kendrivel::operations

namespace kendrivel {

Result<operations::CloudFolderRef> JsonReader<operations::CloudFolderRef>::read(const Json& value) {
  operations::CloudFolderRef folder;
  RecordReader reader("struct CloudFolderRef");
  // Both fields are bound here and filled by read() below, so a missing one fails the whole record
  // and no half-filled folder is returned.
  reader.required("folderId", folder.folder_id).required("folderPath", folder.folder_path);
  RETURN_IF_ERROR(reader.read(value));
  return folder;
}

}  // namespace kendrivel
