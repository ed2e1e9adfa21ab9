/*
 * Carries out a folder copy or move in two stages: planning settles the target path or an early
 * reply, then the disk is changed and the catalogue is brought in line with it. Both public
 * functions hand a lambda to run_locked, and that lambda passes refuse_remote and
 * plan_local_transfer before it writes anything. A copy then copies or merges the tree and indexes
 * the result. A move to a new target tries a rename first; otherwise it copies or merges, removes
 * the source and lets follow_moved_folder carry the rows over. The disk goes before the catalogue,
 * so a failed copy or merge returns with the rows unchanged.
 */
#include "commands/folder_transfers.h"

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "commands/file_operations.h"
#include "commands/transfer_steps.h"
#include "indexer/copied_folder.h"
#include "operations/conflict.h"
#include "operations/local_files.h"
#include "operations/progress.h"
#include "persistence/operation_writers.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "util/text.h"

namespace kendrivel::commands {

namespace {

namespace fs = std::filesystem;
using models::Destination;
using models::OperationResult;
using operations::OperationKind;

constexpr const char* kNetworkNotAvailable = "Folder transfers with network sources are not available yet";
constexpr const char* kCloudNotAvailable = "Folder transfers with cloud sources are not available yet";

OperationResult error_reply(std::string message) {
  return {OperationResult::Error{std::move(message)}};
}

// The part of a transfer that does not depend on the action.
struct FolderPlan {
  fs::path source;
  fs::path target;
  std::string folder_name;
  bool same = false;  // the folder is copied or moved into the folder that holds it
  // Holds New or Merge once plan_local_transfer has returned a plan. Its path is the one to write
  // to, since it may differ from `target`.
  LocalFolderTarget planned;
};

// The reply when the transfer stops before anything is written, else the plan.
std::variant<OperationResult, FolderPlan> plan_local_transfer(const FolderTransfer& transfer,
                                                              const Destination::Local& local,
                                                              OperationKind action) {
  FolderPlan plan;
  plan.source = transfer.folder_path;
  plan.folder_name = entry_name(transfer.folder_path);
  // The folder keeps its own name below the destination: /a/photos sent to /b gives the target
  // /b/photos.
  plan.target = fs::path(local.path) / plan.folder_name;
  plan.same = operations::paths_equal(plan.source, plan.target);
  // Sending /a/photos into /a/photos/old would give /a/photos/old/photos, a target inside the tree
  // being read, so it stops here. Sending it into /a gives /a/photos itself; that case goes on,
  // because the planning below may still settle on another path or on a conflict reply.
  if (!plan.same && operations::is_within(plan.source, plan.target)) {
    return error_reply(action == OperationKind::kMove ? "Cannot move a folder into itself"
                                                      : "Cannot copy a folder into itself");
  }
  std::optional<models::ConflictResolution> resolution;
  if (transfer.resolutions) {
    // Answers are keyed by the exact folder_path string of the request; a map without that key
    // leaves the resolution empty for the planning.
    if (auto found = transfer.resolutions->find(transfer.folder_path);
        found != transfer.resolutions->end()) {
      resolution = found->second;
    }
  }
  plan.planned = plan_local_folder_target(plan.target, resolution);
  if (std::holds_alternative<LocalFolderTarget::Conflict>(plan.planned.value)) {
    // Besides the paths, the reply is told whether answers were already sent and, by the last
    // argument, whether source and target are different folders.
    return folder_conflict_reply(transfer.resolutions.has_value(), transfer.folder_path,
                                 local.path, plan.folder_name, operations::new_operation_id(),
                                 !plan.same);
  }
  if (std::holds_alternative<LocalFolderTarget::Skip>(plan.planned.value)) {
    return OperationResult{OperationResult::Success{0, {}}};
  }
  // Merging a folder with itself would read and write the same tree, and a move would afterwards
  // remove that tree as its source. Answering merge for /a/photos sent into /a therefore ends
  // here, with a count of 0 and nothing changed.
  if (const auto* merge = std::get_if<LocalFolderTarget::Merge>(&plan.planned.value);
      merge && operations::paths_equal(merge->path, plan.source)) {
    return OperationResult{OperationResult::Success{0, {}}};
  }
  return plan;
}

// Network and cloud sides are not built yet: such a transfer changes nothing.
std::optional<OperationResult> refuse_remote(const FolderTransfer& transfer,
                                             const persistence::Database& db) {
  auto network = persistence::is_network_source(db, transfer.source_id);
  // The network test comes first, so a cloud folder sent to a network destination gets the network
  // message.
  if (std::holds_alternative<Destination::Network>(transfer.destination.value) ||
      (network && *network)) {
    return error_reply(kNetworkNotAvailable);
  }
  if (transfer.is_cloud || std::holds_alternative<Destination::Cloud>(transfer.destination.value)) {
    return error_reply(kCloudNotAvailable);
  }
  return std::nullopt;
}

// Must run under the lock that copy_folder_to takes. refuse_remote has to come before std::get: it
// turns network and cloud destinations away, and std::get would throw on either of them.
OperationResult copy_folder_locked(const FolderTransfer& transfer,
                                   const persistence::Database& db) {
  if (auto refused = refuse_remote(transfer, db)) return *refused;
  const auto& local = std::get<Destination::Local>(transfer.destination.value);
  auto planned = plan_local_transfer(transfer, local, OperationKind::kCopy);
  if (auto* reply = std::get_if<OperationResult>(&planned)) return std::move(*reply);
  const FolderPlan& plan = std::get<FolderPlan>(planned);
  Result<fs::path> copied =
      std::visit(
          [&](const auto& target) -> Result<fs::path> {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, LocalFolderTarget::Merge>) {
              return operations::merge_local_folder(plan.source, target.path);
            } else if constexpr (std::is_same_v<T, LocalFolderTarget::New>) {
              return operations::copy_local_folder(plan.source, target.path);
            } else {
              // std::visit has to compile for every alternative of the target. Conflict and Skip
              // were already answered by plan_local_transfer, so this branch only turns a broken
              // expectation into an error.
              return fail("unplanned folder target");
            }
          },
          plan.planned.value);
  if (!copied) return error_reply(copied.error().message());
  // Indexes the path the copy reports back, not plan.target, because the folder may have been
  // placed under another name.
  indexer::insert_copied_folder_to_db(db, *copied);
  return {OperationResult::Success{1, {}}};
}

// How a moved folder reached its new place: renamed or copied there whole, or merged into a
// folder that was already there.
enum class Arrival { kWhole, kMerged };

// Rows of the old place go only when the folder is gone from it.
void forget_moved_away(const persistence::Database& db, const fs::path& from) {
  const std::string old_path = to_forward_slashes(from.native());
  // An old path that belongs to no catalogued source has no rows to find, so nothing is deleted.
  // The results of both deletions are dropped on purpose: the caller goes on to index the new
  // place either way.
  if (auto source = persistence::local_source_id_of(db, old_path)) {
    (void)persistence::delete_folder_subtree(db, *source, old_path);
    (void)persistence::delete_subtree_rows(db, *source, old_path);
  }
}

// The catalogue after the folder went from `from` to `to` on disk and is gone from `from`: its
// rows follow it (ids, tags and labels kept); when they cannot, the old place's rows go and the
// new place is indexed afresh.
void follow_moved_folder(const persistence::Database& db, const fs::path& from, const fs::path& to,
                         Arrival arrival) {
  const std::string old_path = to_forward_slashes(from.native());
  const std::string new_path = to_forward_slashes(to.native());
  auto from_source = persistence::local_source_id_of(db, old_path);
  auto to_source = persistence::local_source_id_of(db, new_path);
  // Rows can be carried over only when both ends lie in a catalogued source; otherwise control
  // falls through to forgetting the old place and indexing the new one.
  if (from_source && to_source) {
    // A whole arrival takes its new name from `to`, as the planned path may carry another name
    // than the source. A merge has to fit the rows in beside those the target folder already has.
    auto moved = arrival == Arrival::kWhole
                     ? persistence::relocate_folder_rows(db, *from_source, *to_source, old_path,
                                                         new_path, entry_name(to))
                     : persistence::merge_moved_folder_rows(db, *from_source, *to_source,
                                                            old_path, new_path);
    if (moved) {
      // A merge left the moved-in folders without rows; another source may hide what this one
      // shows.
      if (arrival == Arrival::kMerged || *from_source != *to_source) {
        indexer::insert_copied_folder_to_db(db, to);
      }
      return;
    }
  }
  forget_moved_away(db, from);
  indexer::insert_copied_folder_to_db(db, to);
}

// The source of a move that had to copy goes once the copy is complete; its rows follow the
// folder. When it cannot be removed, what remains keeps its rows and the copy is indexed.
OperationResult finish_copied_move(const persistence::Database& db, const FolderTransfer& transfer,
                                   const fs::path& from, const fs::path& to, Arrival arrival) {
  // Removal comes before any row is moved. Were the rows carried over first, files left behind by
  // a failed removal would have lost their entries while still being on disk.
  if (auto removed = platform::remove_tree(from); !removed) {
    indexer::insert_copied_folder_to_db(db, to);
    return move_completion_result(
        1, transfer.folder_path,
        fmt::format("Failed to remove source folder: {}", removed.error().message()));
  }
  follow_moved_folder(db, from, to, arrival);
  return move_completion_result(1, transfer.folder_path, std::nullopt);
}

// Must run under the lock that move_folder_to takes.
OperationResult move_folder_locked(const FolderTransfer& transfer,
                                   const persistence::Database& db) {
  // The root check needs to know how to look the folder up: a remote folder by source id, cloud id
  // and path, a local one by its path alone.
  const bool remote_folder = [&] {
    if (transfer.is_cloud || transfer.cloud_folder_id) return true;
    auto network = persistence::is_network_source(db, transfer.source_id);
    return network && *network;
  }();
  const SourceRootTarget root_target =
      remote_folder ? SourceRootTarget{SourceRootTarget::Remote{
                          transfer.source_id, transfer.cloud_folder_id, transfer.folder_path}}
                    : SourceRootTarget{SourceRootTarget::Local{transfer.folder_path}};
  // Asked before refuse_remote, so the root of a network source is refused as a root and not as a
  // transfer that is not available yet.
  if (auto refusal = refuse_source_root(db, root_target, "move")) {
    return error_reply(refusal->message);
  }
  if (auto refused = refuse_remote(transfer, db)) return *refused;
  const auto& local = std::get<Destination::Local>(transfer.destination.value);
  auto planned = plan_local_transfer(transfer, local, OperationKind::kMove);
  if (auto* reply = std::get_if<OperationResult>(&planned)) return std::move(*reply);
  const FolderPlan& plan = std::get<FolderPlan>(planned);

  // A merge has no rename shortcut, because the target folder already exists; the files go over
  // first and the source is removed afterwards.
  if (const auto* merge = std::get_if<LocalFolderTarget::Merge>(&plan.planned.value)) {
    auto merged = operations::merge_local_folder(plan.source, merge->path);
    if (!merged) return error_reply(merged.error().message());
    return finish_copied_move(db, transfer, plan.source, merge->path, Arrival::kMerged);
  }

  // Merge was handled above and Conflict and Skip were answered during planning, which leaves New
  // for std::get.
  const fs::path& target = std::get<LocalFolderTarget::New>(plan.planned.value).path;
  // The quick way: no file contents are copied, and an existing target is not overwritten. Any
  // failure of the rename, whatever its reason, falls through to the copy below.
  if (platform::rename_no_replace(plan.source, target)) {
    follow_moved_folder(db, plan.source, target, Arrival::kWhole);
    return {OperationResult::Success{1, {}}};
  }
  // Another volume: the source goes only once the copy is complete on disk.
  auto copied = operations::copy_local_folder(plan.source, target);
  if (!copied) return error_reply(copied.error().message());
  // finish_copied_move deletes the source, so the copy must have left the system's write buffers
  // by then. A failed flush returns before that call and the source folder stays.
  if (auto flushed = platform::flush_volume(target); !flushed) {
    return error_reply(
        fmt::format("Failed to move '{}': {}", transfer.folder_path, flushed.error().message()));
  }
  return finish_copied_move(db, transfer, plan.source, target, Arrival::kWhole);
}

std::vector<int64_t> folder_affected_sources(const FolderTransfer& transfer,
                                             const persistence::Database& db) {
  // The destination is added only when it resolves to another source, so no id appears twice: from
  // source 3 into source 5 gives {3, 5}, while a target within source 3, or in no source, gives
  // {3}.
  std::vector<int64_t> affected{transfer.source_id};
  if (auto destination = destination_source_id(db, transfer.destination);
      destination && *destination != transfer.source_id) {
    affected.push_back(*destination);
  }
  return affected;
}

}  // namespace

OperationResult copy_folder_to(const FolderTransfer& transfer, EventSink& events,
                               const persistence::Database& db,
                               const operations::LockManager& lock) {
  return run_locked(lock, events, db, folder_affected_sources(transfer, db),
                    [&] { return copy_folder_locked(transfer, db); });
}

OperationResult move_folder_to(const FolderTransfer& transfer, EventSink& events,
                               const persistence::Database& db,
                               const operations::LockManager& lock) {
  // The affected sources are an argument, so they are worked out before the move changes any rows.
  return run_locked(lock, events, db, folder_affected_sources(transfer, db),
                    [&] { return move_folder_locked(transfer, db); });
}

}  // namespace kendrivel::commands
