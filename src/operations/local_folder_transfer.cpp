/*
 * Carries out a folder copy or move in two stages: a plan that writes nothing to the target, then
 * the transfer itself. The planning step gives either a finished reply (refusal, conflict, nothing
 * to do), which both entry points return unchanged, or a plan whose target is a new folder or one
 * to merge into. Each entry point then opens an operation record, writes, and brings the catalogue
 * up to date last, so a failed write leaves through an error reply before the catalogue is
 * touched.
 */
#include "operations/local_folder_transfer.h"

#include <fmt/format.h>

#include "indexer/copied_folder.h"
#include "operations/catalogue_updates.h"
#include "operations/conflict.h"
#include "operations/local_files.h"
#include "operations/operation_record.h"
#include "operations/path_text.h"
#include "operations/progress.h"
#include "operations/transfer_outcomes.h"
#include "platform/file_system.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
using models::OperationResult;

// The part of a transfer that does not depend on the action.
struct FolderPlan {
  fs::path source;
  fs::path target;
  std::string folder_name;
  bool same = false;  // the folder is copied or moved into the folder that holds it
  // In a plan that is handed out this holds New or Merge only; Skip and Conflict have already
  // become replies.
  LocalFolderTarget planned;
};

// The reply when the transfer stops before anything is written, else the plan.
std::variant<OperationResult, FolderPlan> plan_folder_transfer(
    const std::string& folder_path, const std::string& destination_folder,
    const std::optional<ConflictResolutions>& resolutions, OperationKind action) {
  platform::remove_abandoned_staging(destination_folder);
  FolderPlan plan;
  plan.source = folder_path;
  plan.folder_name = entry_name(folder_path);
  plan.target = fs::path(destination_folder) / plan.folder_name;
  // Copying /a/docs into /a gives the target /a/docs, the source itself, while copying it into /b
  // gives /b/docs.
  plan.same = paths_equal(plan.source, plan.target);
  // Equal paths count as lying within each other, so without the check of `same` a copy beside the
  // original would be refused here. Moving /a/docs into /a/docs/old gives the target
  // /a/docs/old/docs, which is refused.
  if (!plan.same && lies_within(plan.source, plan.target)) {
    return error_reply(action == OperationKind::kMove ? "Cannot move a folder into itself"
                                                      : "Cannot copy a folder into itself");
  }
  // Stays empty both when no answers were given and when the answers do not name this folder; the
  // conflict reply below tells the two apart by resolutions.has_value().
  std::optional<models::ConflictResolution> resolution;
  if (resolutions) {
    if (auto found = resolutions->find(folder_path); found != resolutions->end()) {
      resolution = found->second;
    }
  }
  plan.planned = plan_local_folder_target(plan.target, resolution);
  if (std::holds_alternative<LocalFolderTarget::Conflict>(plan.planned.value)) {
    return folder_conflict_reply(resolutions.has_value(), folder_path, destination_folder,
                                 plan.folder_name, new_operation_id(), !plan.same);
  }
  // A skipped folder is a success that counts zero items, not an error.
  if (std::holds_alternative<LocalFolderTarget::Skip>(plan.planned.value)) {
    return OperationResult{OperationResult::Success{0, {}}};
  }
  // A replace answer for a folder that is already in its place would merge it with itself, and a
  // move would then remove the source, which is also the target. Nothing has to change, so the
  // reply is a success with zero items.
  if (const auto* merge = std::get_if<LocalFolderTarget::Merge>(&plan.planned.value);
      merge && paths_equal(merge->path, plan.source)) {
    return OperationResult{OperationResult::Success{0, {}}};
  }
  return plan;
}

// Where the planned transfer writes: the new folder or the folder merged into.
const fs::path& written_folder(const FolderPlan& plan) {
  if (const auto* merge = std::get_if<LocalFolderTarget::Merge>(&plan.planned.value)) {
    return merge->path;
  }
  // std::get throws for Skip and Conflict, so this may only be called on a plan that
  // plan_folder_transfer handed out.
  return std::get<LocalFolderTarget::New>(plan.planned.value).path;
}

// The source of a move that had to copy goes once the copy is complete; its rows follow the
// folder. When it cannot be removed, what remains keeps its rows and the copy is indexed.
OperationResult finish_copied_move(const persistence::Database& db, const std::string& folder_path,
                                   const fs::path& from, const fs::path& to,
                                   FolderArrival arrival) {
  if (auto removed = platform::remove_tree(from); !removed) {
    indexer::insert_copied_folder_to_db(db, to);
    // The count is 1 although the removal failed, because the copy did arrive; the message carries
    // what went wrong with the source.
    return move_completion_result(
        1, folder_path,
        fmt::format("Failed to remove source folder: {}", removed.error().message()));
  }
  follow_moved_folder(db, from, to, arrival);
  return move_completion_result(1, folder_path, std::nullopt);
}

}  // namespace

// The answer matters only when something is at the target: with a free target even a skip answer
// gives New, and the folder is transferred.
LocalFolderTarget plan_local_folder_target(const fs::path& target,
                                           std::optional<models::ConflictResolution> resolution) {
  using models::ConflictResolution;
  if (!platform::entry_exists(target)) return {LocalFolderTarget::New{target}};
  if (!resolution) return {LocalFolderTarget::Conflict{}};
  switch (*resolution) {
    case ConflictResolution::kKeepBoth:
      // Keeping both needs a free name beside the taken one. When none is found the clash is
      // handed back as a conflict, as if no answer had been given.
      if (auto free = unused_local_folder_path(target)) {
        return {LocalFolderTarget::New{*free}};
      }
      return {LocalFolderTarget::Conflict{}};
    case ConflictResolution::kSkip:
      return {LocalFolderTarget::Skip{}};
    case ConflictResolution::kReplace:
      break;
  }
  // Reached only by the replace answer, which for a folder means merging into what is there.
  return {LocalFolderTarget::Merge{target}};
}

OperationResult copy_folder_into_folder(const std::string& folder_path,
                                        const std::string& destination_folder,
                                        const std::optional<ConflictResolutions>& resolutions,
                                        const persistence::Database& db) {
  auto planned =
      plan_folder_transfer(folder_path, destination_folder, resolutions, OperationKind::kCopy);
  if (auto* reply = std::get_if<OperationResult>(&planned)) return std::move(*reply);
  const FolderPlan& plan = std::get<FolderPlan>(planned);
  // Opened before the first write and held until the function returns, so it spans the catalogue
  // update as well.
  const OperationRecord record(db, {recorded_tree(written_folder(plan))});
  // The visitor has to compile for all four alternatives of the variant; the last branch covers
  // Skip and Conflict, which planning has already turned into replies.
  Result<fs::path> copied = std::visit(
      [&](const auto& target) -> Result<fs::path> {
        using T = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<T, LocalFolderTarget::Merge>) {
          return merge_local_folder(plan.source, target.path);
        } else if constexpr (std::is_same_v<T, LocalFolderTarget::New>) {
          return copy_local_folder(plan.source, target.path);
        } else {
          return fail("unplanned folder target");
        }
      },
      plan.planned.value);
  if (!copied) return error_reply(copied.error().message());
  indexer::insert_copied_folder_to_db(db, *copied);
  return {OperationResult::Success{1, {}}};
}

OperationResult move_folder_into_folder(const std::string& folder_path,
                                        const std::string& destination_folder,
                                        const std::optional<ConflictResolutions>& resolutions,
                                        const persistence::Database& db) {
  auto planned =
      plan_folder_transfer(folder_path, destination_folder, resolutions, OperationKind::kMove);
  if (auto* reply = std::get_if<OperationResult>(&planned)) return std::move(*reply);
  const FolderPlan& plan = std::get<FolderPlan>(planned);
  // A move changes two trees, so both the source and the folder written to are recorded, where a
  // copy records only the latter.
  const OperationRecord record(db,
                               {recorded_tree(plan.source), recorded_tree(written_folder(plan))});

  // The target of a merge already exists, so no rename is tried: the content is copied over and
  // the source removed afterwards.
  if (const auto* merge = std::get_if<LocalFolderTarget::Merge>(&plan.planned.value)) {
    auto merged = merge_local_folder(plan.source, merge->path);
    if (!merged) return error_reply(merged.error().message());
    return finish_copied_move(db, folder_path, plan.source, merge->path, FolderArrival::kMerged);
  }

  const fs::path& target = std::get<LocalFolderTarget::New>(plan.planned.value).path;
  // On success the tree has moved in one step, with no copy to check and no source to remove. Any
  // failure of the rename, whatever its cause, goes on to the copy below.
  if (platform::rename_no_replace(plan.source, target)) {
    follow_moved_folder(db, plan.source, target, FolderArrival::kWhole);
    return {OperationResult::Success{1, {}}};
  }
  // Another volume: the source goes only once the copy is complete on disk.
  auto copied = copy_local_folder(plan.source, target);
  if (!copied) return error_reply(copied.error().message());
  // The flush has to come before the removal: otherwise a power loss could take the copy after the
  // source is already gone. When it fails, the source and its rows stay as they were.
  if (auto flushed = platform::flush_volume(target); !flushed) {
    return error_reply(
        fmt::format("Failed to move '{}': {}", folder_path, flushed.error().message()));
  }
  return finish_copied_move(db, folder_path, plan.source, target, FolderArrival::kWhole);
}

}  // namespace kendrivel::operations
