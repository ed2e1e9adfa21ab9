#include "operations/folder_transfer.h"

#include <string>
#include <variant>
#include <vector>

#include <spdlog/spdlog.h>

#include "operations/local_folder_transfer.h"
#include "operations/locked_run.h"
#include "operations/network_files.h"
#include "operations/network_folders.h"
#include "operations/progress.h"
#include "operations/source_roots.h"
#include "operations/transfer_outcomes.h"
#include "persistence/sources.h"

namespace kendrivel::operations {

namespace {

using models::Destination;
using models::OperationResult;

constexpr const char* kNetworkNotAvailable =
    "Folder transfers with network sources are not available yet";
constexpr const char* kCloudNotAvailable =
    "Folder transfers with cloud sources are not available yet";

OperationResult error_reply(std::string message) {
  return {OperationResult::Error{std::move(message)}};
}

// Network and cloud sides are not built yet: such a transfer changes nothing.
std::optional<OperationResult> refuse_remote(const FolderTransfer& transfer,
                                             const persistence::Database& db) {
  auto network = persistence::is_network_source(db, transfer.source_id);
  if (std::holds_alternative<Destination::Network>(transfer.destination.value) ||
      (network && *network)) {
    return error_reply(kNetworkNotAvailable);
  }
  if (transfer.is_cloud || std::holds_alternative<Destination::Cloud>(transfer.destination.value)) {
    return error_reply(kCloudNotAvailable);
  }
  return std::nullopt;
}

// The folder's last component, or the whole path when it has none.
std::string shown_folder_name(const std::string& folder_path) {
  std::string name = remote_name_of(folder_path);
  return name.empty() ? folder_path : name;
}

std::string destination_label(const Destination& destination) {
  if (const auto* local = std::get_if<Destination::Local>(&destination.value)) return local->path;
  if (const auto* network = std::get_if<Destination::Network>(&destination.value)) {
    return "network:" + network->folder_path;
  }
  return "cloud:" + std::get<Destination::Cloud>(destination.value).folder_path;
}

// The transfer when a network source takes part on either side; nullopt when none does.
std::optional<OperationResult> try_network_folder_transfer(const FolderTransfer& transfer,
                                                           OperationKind action, EventSink& events,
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
  if (transfer.registry == nullptr || (!source_is_network && transfer.is_cloud)) {
    return error_reply(kNetworkNotAvailable);
  }
  spdlog::info("folder transfer: source_id={} folder_path={} destination={}", transfer.source_id,
               transfer.folder_path, models::describe(transfer.destination));
  std::optional<models::ConflictResolution> resolution;
  if (transfer.resolutions) {
    if (auto found = transfer.resolutions->find(transfer.folder_path);
        found != transfer.resolutions->end()) {
      resolution = found->second;
    }
  }
  ProgressReporter reporter{events, new_operation_id(), 0, 0, action};
  emit_operation_progress(reporter, OperationStatus::kInProgress);
  auto outcome =
      move_network_folder(db, *transfer.registry,
                          {transfer.source_id, source_is_network, transfer.folder_path,
                           transfer.destination, action == OperationKind::kMove, resolution},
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
  return OperationResult{OperationResult::Success{outcome->files, {}}};
}

OperationResult copy_folder_locked(const FolderTransfer& transfer, EventSink& events,
                                   const persistence::Database& db) {
  if (auto routed = try_network_folder_transfer(transfer, OperationKind::kCopy, events, db)) {
    return *routed;
  }
  if (auto refused = refuse_remote(transfer, db)) return *refused;
  const auto& local = std::get<Destination::Local>(transfer.destination.value);
  return copy_folder_into_folder(transfer.folder_path, local.path, transfer.resolutions, db);
}

OperationResult move_folder_locked(const FolderTransfer& transfer, EventSink& events,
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
    return *routed;
  }
  if (auto refused = refuse_remote(transfer, db)) return *refused;
  const auto& local = std::get<Destination::Local>(transfer.destination.value);
  return move_folder_into_folder(transfer.folder_path, local.path, transfer.resolutions, db);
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

OperationResult copy_folder_to(const FolderTransfer& transfer, EventSink& events,
                               const persistence::Database& db, const LockManager& lock) {
  return run_locked(lock, events, db, folder_affected_sources(transfer, db),
                    [&] { return copy_folder_locked(transfer, events, db); });
}

OperationResult move_folder_to(const FolderTransfer& transfer, EventSink& events,
                               const persistence::Database& db, const LockManager& lock) {
  return run_locked(lock, events, db, folder_affected_sources(transfer, db),
                    [&] { return move_folder_locked(transfer, events, db); });
}

}  // namespace kendrivel::operations
