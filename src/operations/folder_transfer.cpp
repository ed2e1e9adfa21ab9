#include "operations/folder_transfer.h"

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cloud/account_copies.h"
#include "cloud/cloud_items.h"
#include "cloud/cloud_probes.h"
#include "indexer/copied_folder.h"
#include "models/event_names.h"
#include "operations/cloud_files.h"
#include "operations/cloud_folder_tree.h"
#include "operations/cloud_names.h"
#include "operations/local_folder_transfer.h"
#include "operations/locked_run.h"
#include "operations/network_files.h"
#include "operations/network_folders.h"
#include "operations/operation_record.h"
#include "operations/path_text.h"
#include "operations/progress.h"
#include "operations/source_roots.h"
#include "operations/store_transfer.h"
#include "operations/transfer_outcomes.h"
#include "persistence/operation_writers.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
using models::Destination;
using models::OperationResult;

constexpr const char* kNetworkFolderTransfersNotAvailable =
    "Folder transfers with network sources are not available yet";

// The folder's last component, or the whole path when it has none.
std::string shown_folder_name(const std::string& folder_path) {
  std::string name = remote_name_of(folder_path);
  return name.empty() ? folder_path : name;
}

// The user's answer for the folder: the entry under its exact path.
std::optional<models::ConflictResolution> resolution_for(const FolderTransfer& transfer) {
  if (!transfer.resolutions) return std::nullopt;
  auto found = transfer.resolutions->find(transfer.folder_path);
  if (found == transfer.resolutions->end()) return std::nullopt;
  return found->second;
}

std::string destination_label(const Destination& destination) {
  if (const auto* local = std::get_if<Destination::Local>(&destination.value)) return local->path;
  if (const auto* network = std::get_if<Destination::Network>(&destination.value)) {
    return "network:" + network->folder_path;
  }
  return "cloud:" + std::get<Destination::Cloud>(destination.value).folder_path;
}

void emit_cloud_files_changed(EventSink& events, const std::string& account_id) {
  events.emit(models::kCloudFilesChangedEvent, Json(models::CloudFilesChanged{account_id}));
}

// The folder of a cloud source (not of a network one), looked up only once the transfer has
// announced itself.
Result<std::optional<CloudFolderSource>> network_route_cloud_source(
    const FolderTransfer& transfer, bool source_is_network, const persistence::Database& db) {
  if (source_is_network || !transfer.is_cloud) return std::nullopt;
  auto info = persistence::query_cloud_source_info(db, transfer.source_id);
  if (!info) {
    if (info.error().code() == ErrorCode::kNotFound) {
      return fail(ErrorCode::kNotFound, "Cloud source not found");
    }
    return fail(info.error().code(),
                fmt::format("Failed to get cloud source info: {}", info.error().message()));
  }
  if (!transfer.cloud_folder_id) {
    return fail(ErrorCode::kInvalidArgument, "Missing cloud folder id");
  }
  return CloudFolderSource{info->account_id, info->provider, *transfer.cloud_folder_id};
}

// The transfer when a network source takes part on either side; nullopt when none does.
std::optional<Result<OperationResult>> try_network_folder_transfer(
    const FolderTransfer& transfer, OperationKind action, EventSink& events,
    const persistence::Database& db) {
  auto network = persistence::is_network_source(db, transfer.source_id);
  const bool source_is_network = network && *network;
  if (!source_is_network &&
      !std::holds_alternative<Destination::Network>(transfer.destination.value)) {
    return std::nullopt;
  }
  if (!network && network.error().code() != ErrorCode::kNotFound) {
    return error_reply(network.error().message());
  }
  if (transfer.registry == nullptr) return error_reply(kNetworkFolderTransfersNotAvailable);
  spdlog::info("folder transfer: source_id={} folder_path={} destination={}", transfer.source_id,
               transfer.folder_path, models::describe(transfer.destination));
  ProgressReporter reporter{events, new_operation_id(), 0, 0, action};
  emit_operation_progress(reporter, OperationStatus::kInProgress);
  auto cloud_source = network_route_cloud_source(transfer, source_is_network, db);
  if (!cloud_source) return std::unexpected(cloud_source.error());
  const bool move = action == OperationKind::kMove;
  auto outcome = move_network_folder(
      db, *transfer.registry,
      {transfer.source_id, source_is_network, transfer.folder_path, transfer.destination, move,
       resolution_for(transfer), *cloud_source, &reporter},
      [&](const std::string& name) { reporter.advance(name); });
  if (!outcome) {
    std::string message = outcome.error().message();
    emit_operation_progress(reporter, OperationStatus::kFailed, std::nullopt, message);
    return error_reply(std::move(message));
  }
  if (outcome->kind == FolderTransferOutcome::Kind::kConflict) {
    emit_operation_progress(reporter, OperationStatus::kCancelled);
    return folder_conflict_reply(transfer.resolutions.has_value(), transfer.folder_path,
                                 destination_label(transfer.destination),
                                 shown_folder_name(transfer.folder_path), reporter.operation_id,
                                 outcome->can_replace);
  }
  emit_operation_progress(reporter, OperationStatus::kCompleted);
  if (outcome->kind == FolderTransferOutcome::Kind::kTransferred) {
    if (const auto* cloud = std::get_if<Destination::Cloud>(&transfer.destination.value)) {
      emit_cloud_files_changed(events, cloud->account_id);
    }
    if (*cloud_source && move) emit_cloud_files_changed(events, (*cloud_source)->account_id);
  }
  return OperationResult{OperationResult::Success{outcome->files, {}}};
}

// The parts of one folder transfer that every cloud route reads.
struct CloudRoute {
  const FolderTransfer& transfer;
  OperationKind action;
  EventSink& events;
  const persistence::Database& db;
  std::string name;
  std::optional<models::ConflictResolution> resolution;

  bool move() const { return action == OperationKind::kMove; }
  bool resolutions_given() const { return transfer.resolutions.has_value(); }
  OperationResult conflict(std::string_view label, const std::string& operation_id,
                           bool can_replace) const {
    return folder_conflict_reply(resolutions_given(), transfer.folder_path, label, name,
                                 operation_id, can_replace);
  }
};

// The cloud folder being copied or moved, with the account that holds it.
Result<CloudFolderSource> cloud_source_folder(const FolderTransfer& transfer,
                                              const persistence::Database& db) {
  if (!transfer.cloud_folder_id) {
    return fail(ErrorCode::kInvalidArgument,
                "Cloud folder ID required for cloud folder operations");
  }
  ASSIGN_OR_RETURN(const auto info, cloud_source_of(db, transfer.source_id));
  return CloudFolderSource{info.account_id, info.provider, *transfer.cloud_folder_id};
}

// Removes the cloud folder of a move whose copy has arrived; its folder rows go with it (and its
// file rows when `file_rows_too`). Answers the failure that leaves the source in place.
std::optional<std::string> remove_cloud_source(const CloudRoute& route,
                                               const CloudFolderSource& source, bool file_rows_too,
                                               std::string_view log_prefix) {
  if (auto deleted = cloud::delete_cloud_item(source.provider, source.account_id, source.folder_id);
      !deleted) {
    spdlog::warn("{}{}", log_prefix, deleted.error().message());
    return deleted.error().message();
  }
  const int64_t source_id = route.transfer.source_id;
  (void)persistence::delete_folder_subtree(route.db, source_id, route.transfer.folder_path);
  if (file_rows_too) {
    if (auto rows =
            persistence::delete_subtree_rows(route.db, source_id, route.transfer.folder_path);
        !rows) {
      spdlog::warn("move_folder_to: failed to clean up cloud files database entries: {}",
                   rows.error().message());
    }
  }
  return std::nullopt;
}

// The reply once the folder arrived: success, or for a move whose source stayed, partial success.
OperationResult arrived(const CloudRoute& route, uint64_t processed,
                        const std::optional<std::string>& removal_failure) {
  if (!route.move()) return {OperationResult::Success{processed, {}}};
  return move_completion_result(processed, route.transfer.folder_path, removal_failure);
}

Result<OperationResult> cloud_to_local(const CloudRoute& route, const Destination::Local& local) {
  ASSIGN_OR_RETURN(const CloudFolderSource source, cloud_source_folder(route.transfer, route.db));
  const LocalFolderTarget planned =
      plan_local_folder_target(fs::path(local.path) / route.name, route.resolution);
  if (std::holds_alternative<LocalFolderTarget::Conflict>(planned.value)) {
    return route.conflict(local.path, new_operation_id(), true);
  }
  if (std::holds_alternative<LocalFolderTarget::Skip>(planned.value)) {
    return OperationResult{OperationResult::Success{0, {}}};
  }
  const fs::path target = std::holds_alternative<LocalFolderTarget::New>(planned.value)
                              ? std::get<LocalFolderTarget::New>(planned.value).path
                              : std::get<LocalFolderTarget::Merge>(planned.value).path;
  ASSIGN_OR_RETURN(const uint64_t count,
                   count_cloud_entries(source.account_id, source.folder_id, source.provider));
  ProgressReporter reporter{route.events, new_operation_id(), count + 1, 0, route.action};
  emit_operation_progress(reporter, OperationStatus::kInProgress);

  const OperationRecord record(route.db, {recorded_tree(target)});
  const bool created = !platform::entry_exists(target);
  if (auto made = platform::make_folders(target); !made) {
    emit_operation_progress(reporter, OperationStatus::kFailed, std::nullopt,
                            made.error().message());
    return error_reply(fmt::format("Failed to create local folder: {}", made.error().message()));
  }
  ++reporter.current;
  emit_operation_progress(reporter, OperationStatus::kInProgress, route.name);
  auto downloaded =
      download_cloud_folder(source.account_id, source.folder_id, target, reporter, source.provider);
  if (!downloaded) {
    const std::string message = downloaded.error().message();
    emit_operation_progress(reporter, OperationStatus::kFailed, std::nullopt, message);
    if (created) {
      (void)platform::remove_tree(target);
    } else {
      // What arrived in the folder merged into stays, and is catalogued like the rest.
      indexer::insert_copied_folder_to_db(route.db, target);
    }
    return error_reply(message);
  }
  std::optional<std::string> removal_failure;
  if (route.move()) {
    removal_failure = remove_cloud_source(route, source, /*file_rows_too=*/true,
                                          "move_folder_to: failed to delete cloud source folder: ");
  }
  emit_operation_progress(reporter, OperationStatus::kCompleted);
  if (route.move()) emit_cloud_files_changed(route.events, source.account_id);
  indexer::insert_copied_folder_to_db(route.db, target);
  return arrived(route, *downloaded + 1, removal_failure);
}

// Plans the folder that receives the contents at a cloud destination and has `fill` fill it,
// given the folder and whether it is known to be empty. `on_conflict` gives the reply when a
// folder of the name already holds items.
template <typename Fill, typename OnConflict>
std::variant<OperationResult, uint64_t> fill_cloud_target(const CloudRoute& route,
                                                          const Destination::Cloud& cloud,
                                                          ProgressReporter& reporter, Fill fill,
                                                          OnConflict on_conflict) {
  auto target = plan_cloud_folder_target(cloud.account_id, cloud_folder_ref(cloud), route.name,
                                         route.resolution, cloud.provider);
  if (!target) {
    emit_operation_progress(reporter, OperationStatus::kFailed, std::nullopt,
                            target.error().message());
    return error_reply(target.error().message());
  }
  if (std::holds_alternative<CloudFolderTarget::NotEmpty>(target->value)) {
    emit_operation_progress(reporter, OperationStatus::kCancelled);
    return on_conflict(reporter.operation_id);
  }
  if (std::holds_alternative<CloudFolderTarget::Skipped>(target->value)) {
    emit_operation_progress(reporter, OperationStatus::kCompleted);
    return OperationResult{OperationResult::Success{0, {}}};
  }
  const auto& folder = std::get<CloudFolderTarget::Folder>(target->value);
  ++reporter.current;
  emit_operation_progress(reporter, OperationStatus::kInProgress, route.name);
  Result<uint64_t> filled = fill(folder.folder, folder.known_empty);
  if (!filled) {
    emit_operation_progress(reporter, OperationStatus::kFailed, std::nullopt,
                            filled.error().message());
    return error_reply(filled.error().message());
  }
  return *filled;
}

OperationResult local_to_cloud(const CloudRoute& route, const Destination::Cloud& cloud) {
  const std::string& folder_path = route.transfer.folder_path;
  auto info = platform::entry_info(folder_path, platform::Links::kFollow);
  if (!info || info->kind != platform::EntryKind::kFolder) {
    return error_reply(fmt::format("Source folder not found: {}", folder_path));
  }
  ProgressReporter reporter{route.events, new_operation_id(),
                            count_entries_recursive(folder_path) + 1, 0, route.action};
  emit_operation_progress(reporter, OperationStatus::kInProgress);
  auto uploaded = fill_cloud_target(
      route, cloud, reporter,
      [&](const CloudFolderRefs& receiving, bool known_empty) {
        return upload_folder_to_cloud(folder_path, cloud.account_id, receiving, reporter,
                                      cloud.provider, known_empty);
      },
      [&](const auto& op) { return route.conflict("cloud:" + cloud.folder_path, op, true); });
  if (auto* reply = std::get_if<OperationResult>(&uploaded)) return std::move(*reply);
  const uint64_t processed = std::get<uint64_t>(uploaded) + 1;

  std::optional<std::string> removal_failure;
  if (route.move()) {
    // Every file has reached the provider: only now does the local folder go.
    const OperationRecord record(route.db, {recorded_tree(folder_path)});
    if (auto removed = platform::remove_tree(folder_path); !removed) {
      spdlog::warn("move_folder_to: failed to delete source folder: {}", removed.error().message());
      removal_failure =
          fmt::format("Failed to remove source folder: {}", removed.error().message());
    } else if (auto source_id = persistence::local_source_id_of(route.db, folder_path)) {
      (void)persistence::delete_folder_subtree(route.db, *source_id, folder_path);
      (void)persistence::delete_subtree_rows(route.db, *source_id, folder_path);
    }
  }
  emit_operation_progress(reporter, OperationStatus::kCompleted);
  emit_cloud_files_changed(route.events, cloud.account_id);
  return arrived(route, processed, removal_failure);
}

Result<OperationResult> within_account(const CloudRoute& route, const Destination::Cloud& cloud,
                                       const CloudFolderSource& source) {
  const std::string into = cloud_folder_ref(cloud);
  ASSIGN_OR_RETURN(const bool taken,
                   cloud::cloud_item_exists(cloud.account_id, into, route.name, cloud.provider));
  std::optional<std::string> new_name;
  if (taken) {
    if (!route.resolution) {
      return route.conflict("cloud:" + cloud.folder_path, new_operation_id(), false);
    }
    switch (*route.resolution) {
      case models::ConflictResolution::kSkip:
        return OperationResult{OperationResult::Success{0, {}}};
      case models::ConflictResolution::kReplace:
        return error_reply(fmt::format(
            "Cannot replace folder '{}': merging into an existing folder is not supported for a "
            "{} within the same cloud account. Choose Keep both, or {} the folder's contents "
            "instead.",
            route.name, route.move() ? "move" : "copy", route.move() ? "move" : "copy"));
      case models::ConflictResolution::kKeepBoth: {
        ASSIGN_OR_RETURN(
            new_name, unused_cloud_folder_name(cloud.account_id, into, route.name, cloud.provider));
        break;
      }
    }
  }
  if (route.move()) {
    if (auto moved = cloud::move_within_account(source.account_id, source.provider,
                                                source.folder_id, into, new_name);
        !moved) {
      return error_reply(moved.error().message());
    }
    (void)persistence::delete_folder_subtree(route.db, route.transfer.source_id,
                                             route.transfer.folder_path);
  } else if (auto copied = cloud::copy_within_account(source.account_id, source.provider,
                                                      source.folder_id, into, new_name);
             !copied) {
    return error_reply(copied.error().message());
  }
  emit_cloud_files_changed(route.events, source.account_id);
  return OperationResult{OperationResult::Success{1, {}}};
}

// Between two accounts the tree is walked through the source account's listing and each file
// staged and put on its own; the source goes only once everything has arrived.
Result<OperationResult> across_accounts(const CloudRoute& route, const Destination::Cloud& cloud,
                                        const CloudFolderSource& source) {
  const store::StoreRegistry stores(route.db, route.transfer.registry);
  const auto from = stores.for_account(source.provider, source.account_id);
  const auto to = stores.for_account(cloud.provider, cloud.account_id);
  // A Dropbox folder's reference is its path.
  const store::ItemRef from_folder =
      source.provider == models::CloudProvider::kDropbox
          ? store::ItemRef{source.folder_id}
          : store::ItemRef{to_forward_slashes(route.transfer.folder_path), source.folder_id};
  ASSIGN_OR_RETURN(const uint64_t count,
                   count_cloud_entries(source.account_id, source.folder_id, source.provider));
  ProgressReporter reporter{route.events, new_operation_id(), count + 1, 0, route.action};
  emit_operation_progress(reporter, OperationStatus::kInProgress);
  auto copied = fill_cloud_target(
      route, cloud, reporter,
      [&](const CloudFolderRefs& receiving, bool known_empty) {
        // The receiving folder's path below the destination folder, as the stores name it.
        const store::ItemRef into{
            store::child_path(to_forward_slashes(cloud.folder_path),
                              store::base_name(to_forward_slashes(receiving.path))),
            receiving.id.empty() ? std::nullopt : std::optional(receiving.id)};
        return copy_store_tree(*from, from_folder, *to, into,
                               known_empty ? store::Replace::kNo : store::Replace::kYes, reporter);
      },
      [&](const auto& op) {
        // A move cannot merge into the folder there: it is always asked about, never replaced.
        return route.move()
                   ? folder_conflict_reply(true, route.transfer.folder_path,
                                           "cloud:" + cloud.folder_path, route.name, op, false)
                   : route.conflict("cloud:" + cloud.folder_path, op, true);
      });
  if (auto* reply = std::get_if<OperationResult>(&copied)) return std::move(*reply);
  const uint64_t processed = std::get<uint64_t>(copied) + 1;
  std::optional<std::string> removal_failure;
  if (route.move()) {
    removal_failure = remove_cloud_source(route, source, /*file_rows_too=*/false,
                                          "Cross-account move: source deletion failed: ");
  }
  emit_operation_progress(reporter, OperationStatus::kCompleted);
  emit_cloud_files_changed(route.events, cloud.account_id);
  emit_cloud_files_changed(route.events, source.account_id);
  return arrived(route, processed, removal_failure);
}

Result<OperationResult> cloud_to_cloud(const CloudRoute& route, const Destination::Cloud& cloud) {
  ASSIGN_OR_RETURN(const CloudFolderSource source, cloud_source_folder(route.transfer, route.db));
  if (source.account_id == cloud.account_id) return within_account(route, cloud, source);
  return across_accounts(route, cloud, source);
}

// The routes without a network source on either side.
Result<OperationResult> transfer_folder(const FolderTransfer& transfer, OperationKind action,
                                        EventSink& events, const persistence::Database& db) {
  const CloudRoute route{transfer,
                         action,
                         events,
                         db,
                         shown_folder_name(transfer.folder_path),
                         resolution_for(transfer)};
  const bool cloud_side =
      transfer.is_cloud || std::holds_alternative<Destination::Cloud>(transfer.destination.value);
  // Without a name of its own the folder would land on its destination itself.
  if (cloud_side && remote_name_of(to_forward_slashes(transfer.folder_path)).empty()) {
    return error_reply("Cannot transfer the root folder of a source");
  }
  if (const auto* local = std::get_if<Destination::Local>(&transfer.destination.value)) {
    if (transfer.is_cloud) return cloud_to_local(route, *local);
    return action == OperationKind::kMove
               ? move_folder_into_folder(transfer.folder_path, local->path, transfer.resolutions,
                                         db)
               : copy_folder_into_folder(transfer.folder_path, local->path, transfer.resolutions,
                                         db);
  }
  const auto& cloud = std::get<Destination::Cloud>(transfer.destination.value);
  if (transfer.is_cloud) return cloud_to_cloud(route, cloud);
  return local_to_cloud(route, cloud);
}

Result<OperationResult> copy_folder_locked(const FolderTransfer& transfer, EventSink& events,
                                           const persistence::Database& db) {
  if (auto routed = try_network_folder_transfer(transfer, OperationKind::kCopy, events, db)) {
    return std::move(*routed);
  }
  return transfer_folder(transfer, OperationKind::kCopy, events, db);
}

Result<OperationResult> move_folder_locked(const FolderTransfer& transfer, EventSink& events,
                                           const persistence::Database& db) {
  const bool remote_folder = [&] {
    if (transfer.is_cloud || transfer.cloud_folder_id) return true;
    auto network = persistence::is_network_source(db, transfer.source_id);
    return network && *network;
  }();
  const SourceRootTarget root_target =
      remote_folder ? SourceRootTarget{SourceRootTarget::Remote{
                          transfer.source_id, transfer.cloud_folder_id, transfer.folder_path}}
                    : SourceRootTarget{SourceRootTarget::Local{transfer.folder_path}};
  if (auto refusal = refuse_source_root(db, root_target, "move")) {
    return error_reply(refusal->message);
  }
  if (auto routed = try_network_folder_transfer(transfer, OperationKind::kMove, events, db)) {
    return std::move(*routed);
  }
  return transfer_folder(transfer, OperationKind::kMove, events, db);
}

std::vector<int64_t> folder_affected_sources(const FolderTransfer& transfer,
                                             const persistence::Database& db) {
  std::vector<int64_t> affected{transfer.source_id};
  if (auto destination = destination_source_id(db, transfer.destination);
      destination && *destination != transfer.source_id) {
    affected.push_back(*destination);
  }
  return affected;
}

}  // namespace

Result<OperationResult> copy_folder_to(const FolderTransfer& transfer, EventSink& events,
                                       const persistence::Database& db, const LockManager& lock) {
  return run_locked(lock, events, db, folder_affected_sources(transfer, db),
                    [&] { return copy_folder_locked(transfer, events, db); });
}

Result<OperationResult> move_folder_to(const FolderTransfer& transfer, EventSink& events,
                                       const persistence::Database& db, const LockManager& lock) {
  return run_locked(lock, events, db, folder_affected_sources(transfer, db),
                    [&] { return move_folder_locked(transfer, events, db); });
}

}  // namespace kendrivel::operations
