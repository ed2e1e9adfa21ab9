#include "operations/folder_transfer.h"

#include <variant>
#include <vector>

#include "operations/local_folder_transfer.h"
#include "operations/locked_run.h"
#include "operations/source_roots.h"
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

OperationResult copy_folder_locked(const FolderTransfer& transfer,
                                   const persistence::Database& db) {
  if (auto refused = refuse_remote(transfer, db)) return *refused;
  const auto& local = std::get<Destination::Local>(transfer.destination.value);
  return copy_folder_into_folder(transfer.folder_path, local.path, transfer.resolutions, db);
}

OperationResult move_folder_locked(const FolderTransfer& transfer,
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
                    [&] { return copy_folder_locked(transfer, db); });
}

OperationResult move_folder_to(const FolderTransfer& transfer, EventSink& events,
                               const persistence::Database& db, const LockManager& lock) {
  return run_locked(lock, events, db, folder_affected_sources(transfer, db),
                    [&] { return move_folder_locked(transfer, db); });
}

}  // namespace kendrivel::operations
