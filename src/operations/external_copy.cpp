/*
 * Brings items named by outside paths into a local folder or a cloud folder. Both entry points
 * work out which catalogue sources the destination touches, then hand the real work to a helper
 * through run_locked. Each helper walks the source paths in order, notes a failure against its
 * path and goes on to the next one. The running count and the failure list then go to
 * external_result, which alone decides between success, partial success and error. Progress is
 * reported through one ProgressReporter per call, so the items of a batch share a single operation
 * id.
 */
#include "operations/external_copy.h"

#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cloud/cloud_items.h"
#include "cloud/cloud_transfers.h"
#include "indexer/copied_folder.h"
#include "models/event_names.h"
#include "models/event_payloads.h"
#include "operations/catalogue_updates.h"
#include "operations/cloud_files.h"
#include "operations/cloud_folder_tree.h"
#include "operations/local_files.h"
#include "operations/locked_run.h"
#include "operations/operation_record.h"
#include "operations/progress.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "util/utf8.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
using models::FailedItem;
using models::OperationResult;

// Gives the single path component an item takes at the destination. A trailing slash leaves
// filename() empty, so the parent supplies the name: "/a/b/" gives "b". A root has no name on
// either try and becomes "unknown".
std::string external_item_name(const fs::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || name == "..") name = path.parent_path().filename().native();
  // The last test looks at the original path again: for "/a/.." the fallback has already put "a"
  // in `name`, yet the result is still "unknown".
  if (name.empty() || name == "." || name == ".." || path.filename() == "..") return "unknown";
  return lossy_utf8(name);
}

// Copies one item to its full target path, reducing the outcome to done or an error. The caller
// decides `is_folder`, so this must match what `from` really is.
Status copy_external_item(const fs::path& from, const fs::path& target, bool is_folder) {
  if (!is_folder) {
    auto copied = platform::copy_file_safely(from, target, platform::Existing::kReplace);
    if (!copied) return std::unexpected(copied.error());
    return {};
  }
  // The target is looked up for each item, so when two sources in one batch share a folder name,
  // the second merges into what the first created.
  auto copied = platform::entry_exists(target) ? merge_local_folder(from, target)
                                               : copy_local_folder(from, target);
  if (!copied) return std::unexpected(copied.error());
  return {};
}

// Success, partial success, or "All files failed to <verb>: <path>: <error>, …".
OperationResult external_result(uint64_t done, std::vector<FailedItem> failed,
                                std::string_view verb) {
  // The order of the tests matters: no failures is a success even with a count of 0, and the error
  // text is built only when nothing at all was done. Two done and one failed gives a partial
  // success of 2.
  if (failed.empty()) return {OperationResult::Success{done, {}}};
  if (done > 0) return {OperationResult::PartialSuccess{done, std::move(failed), {}}};
  std::vector<std::string> parts;
  for (const auto& item : failed) parts.push_back(fmt::format("{}: {}", item.path, item.error));
  return {OperationResult::Error{
      fmt::format("All files failed to {}: {}", verb, fmt::join(parts, ", "))}};
}

OperationResult copy_external_locked(const std::vector<std::string>& source_paths,
                                     const std::string& destination_path, EventSink& events,
                                     const persistence::Database& db) {
  using R = OperationResult;
  // Nothing to copy succeeds before the destination is even looked at, and no progress is emitted.
  if (source_paths.empty()) return {R::Success{0, {}}};
  // Links are followed, so a link to a folder is accepted as the destination.
  auto info = platform::entry_info(destination_path, platform::Links::kFollow);
  if (!info) {
    return {R::Error{fmt::format("Destination folder does not exist: {}", destination_path)}};
  }
  if (info->kind != platform::EntryKind::kFolder) {
    return {R::Error{fmt::format("Destination is not a folder: {}", destination_path)}};
  }
  platform::remove_abandoned_staging(destination_path);
  // A named local, so the record lives until this function returns and covers every copy in the
  // loop.
  const OperationRecord record(db, {recorded_entries(destination_path)});
  // Asked once, since all items land in the same folder. Outside a local source the copies are
  // still made, but no rows are written.
  const bool indexed =
      persistence::resolve_local_path(db, destination_path, persistence::PathMatchMode::kWithin)
          .has_value();
  // The total counts the paths given, so a folder is one step however much it holds.
  ProgressReporter reporter{events, new_operation_id(), source_paths.size(), 0,
                            OperationKind::kCopy};
  emit_operation_progress(reporter, OperationStatus::kInProgress);
  std::vector<FailedItem> failed;
  uint64_t copied = 0;
  for (const std::string& path : source_paths) {
    auto entry = platform::entry_info(path, platform::Links::kFollow);
    if (!entry) {
      failed.push_back({path, "File not found"});
      continue;
    }
    const std::string name = external_item_name(path);
    // `name` is one component and never "..", so the target lies directly inside the destination.
    const fs::path target = fs::path(destination_path) / name;
    reporter.advance(name);
    const bool is_folder = entry->kind == platform::EntryKind::kFolder;
    if (auto done = copy_external_item(path, target, is_folder); !done) {
      failed.push_back({path, done.error().message()});
      continue;
    }
    // Rows are written only after the copy succeeded; a failed item has already left the loop
    // body.
    if (indexed) {
      if (is_folder) {
        indexer::insert_copied_folder_to_db(db, target);
      } else {
        insert_copied_file_to_db(db, target);
      }
    }
    ++copied;
  }
  // Completed means the walk has ended, not that every item arrived; the returned result tells
  // that.
  emit_operation_progress(reporter, OperationStatus::kCompleted);
  return external_result(copied, std::move(failed), "copy");
}

// Takes no database: the catalogue is not written here, and the event at the end signals the
// change.
OperationResult upload_external_locked(const std::vector<std::string>& source_paths,
                                       const models::Destination::Cloud& cloud, EventSink& events) {
  if (source_paths.empty()) return {OperationResult::Success{0, {}}};
  uint64_t total = 0;
  for (const std::string& path : source_paths) {
    auto entry = platform::entry_info(path, platform::Links::kFollow);
    // A folder counts itself plus its entries: one file and one folder holding 4 entries make 1 +
    // (1 + 4) = 6. A missing path still adds 1.
    total +=
        1 +
        (entry && entry->kind == platform::EntryKind::kFolder ? count_entries_recursive(path) : 0);
  }
  ProgressReporter reporter{events, new_operation_id(), total, 0, OperationKind::kCopy};
  emit_operation_progress(reporter, OperationStatus::kInProgress);
  const std::string folder_ref = cloud_folder_ref(cloud);
  std::vector<FailedItem> failed;
  uint64_t uploaded = 0;
  for (const std::string& path : source_paths) {
    // Looked up again because the path may have gone since the counting pass.
    auto entry = platform::entry_info(path, platform::Links::kFollow);
    if (!entry) {
      failed.push_back({path, "File not found"});
      continue;
    }
    const std::string name = external_item_name(path);
    reporter.advance(name);
    if (entry->kind == platform::EntryKind::kFolder) {
      // A new folder of the name, never one that is there already; what arrived before a
      // failure inside it stays.
      auto created =
          cloud::create_remote_folder(cloud.provider, cloud.account_id, folder_ref, name);
      if (!created) {
        failed.push_back(
            {path, fmt::format("Failed to create cloud folder: {}", created.error().message())});
        continue;
      }
      // The folder counts as soon as it exists. If its contents then fail, the path is also listed
      // as failed, so a lone folder ends as a partial success of 1 rather than an error.
      ++uploaded;
      auto contents = upload_folder_to_cloud(path, cloud.account_id, {created->id, created->path},
                                             reporter, cloud.provider,
                                             /*destination_is_new=*/true);
      if (!contents) {
        failed.push_back({path, fmt::format("Failed to upload folder contents: {}",
                                            contents.error().message())});
        continue;
      }
      uploaded += *contents;
      continue;
    }
    // An item of that name at the provider is never overwritten: the upload fails instead.
    auto sent = cloud::upload_file_to_cloud(cloud.provider, path, cloud.account_id, folder_ref,
                                            name, /*fail_if_exists=*/true);
    if (!sent) {
      failed.push_back({path, sent.error().message()});
      continue;
    }
    ++uploaded;
  }
  emit_operation_progress(reporter, OperationStatus::kCompleted);
  // Sent even when uploads failed, since a folder may have been created before its contents
  // failed.
  events.emit(models::kCloudFilesChangedEvent, Json(models::CloudFilesChanged{cloud.account_id}));
  return external_result(uploaded, std::move(failed), "upload");
}

}  // namespace

OperationResult copy_external_files(const std::vector<std::string>& source_paths,
                                    const std::string& destination_path, EventSink& events,
                                    const persistence::Database& db, const LockManager& lock) {
  const std::vector<std::string> paths{destination_path};
  // The file id list is empty because outside items have no catalogue rows; only the destination
  // decides the affected sources.
  const auto affected = collect_affected_sources(db, {}, paths);
  return run_locked(lock, events, db, affected, [&] {
    return copy_external_locked(source_paths, destination_path, events, db);
  });
}

OperationResult upload_external_files(const std::vector<std::string>& source_paths,
                                      const models::Destination::Cloud& destination,
                                      EventSink& events, const persistence::Database& db,
                                      const LockManager& lock) {
  std::vector<int64_t> affected;
  // With no source id found the list stays empty and the upload still runs.
  if (auto id = persistence::find_cloud_source_id(
          db, destination.account_id, models::cloud_provider_text(destination.provider))) {
    affected.push_back(*id);
  }
  return run_locked(lock, events, db, affected,
                    [&] { return upload_external_locked(source_paths, destination, events); });
}

}  // namespace kendrivel::operations
