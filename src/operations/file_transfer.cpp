#include "operations/file_transfer.h"

#include <algorithm>
#include <string>
#include <variant>

#include "operations/cloud_file_transfer.h"
#include "operations/local_file_transfer.h"
#include "operations/locked_run.h"
#include "operations/network_file_transfer.h"

namespace kendrivel::operations {

namespace {

using models::Destination;
using models::OperationResult;

Result<OperationResult> transfer_files(OperationKind action, const FileTransfer& transfer,
                                       EventSink& events, const persistence::Database& db,
                                       const LockManager& lock) {
  if (takes_network_route(db, transfer.file_ids, transfer.destination)) {
    if (transfer.registry == nullptr) {
      return OperationResult{
          OperationResult::Error{"Network sources cannot be reached by this transfer"}};
    }
    const auto affected = collect_affected_sources(db, transfer.file_ids, {});
    std::vector<int64_t> touched = affected;
    if (auto destination = destination_source_id(db, transfer.destination);
        destination && std::find(touched.begin(), touched.end(), *destination) == touched.end()) {
      touched.push_back(*destination);
    }
    return run_locked(lock, events, db, touched, [&] {
      return transfer_files_with_network(action, transfer.file_ids, transfer.destination,
                                         transfer.resolutions.value_or(ConflictResolutions{}),
                                         transfer.cross_source_confirmed, events, db,
                                         *transfer.registry);
    });
  }
  if (const auto* local = std::get_if<Destination::Local>(&transfer.destination.value)) {
    const std::vector<std::string> paths{local->path};
    const auto affected = collect_affected_sources(db, transfer.file_ids, paths);
    return run_locked(lock, events, db, affected, [&] {
      return transfer_files_into_folder(
          action, transfer.file_ids, local->path,
          transfer.resolutions.value_or(ConflictResolutions{}),
          action == OperationKind::kCopy || transfer.cross_source_confirmed, events, db);
    });
  }
  const auto& cloud = std::get<Destination::Cloud>(transfer.destination.value);
  auto affected = collect_affected_sources(db, transfer.file_ids, {});
  if (auto target = destination_source_id(db, transfer.destination);
      target && std::find(affected.begin(), affected.end(), *target) == affected.end()) {
    affected.push_back(*target);
  }
  return run_locked(lock, events, db, affected, [&] {
    return transfer_files_into_cloud(action, transfer.file_ids, cloud,
                                     transfer.resolutions.value_or(ConflictResolutions{}), events,
                                     db);
  });
}

}  // namespace

Result<OperationResult> move_files(const FileTransfer& transfer, EventSink& events,
                                   const persistence::Database& db, const LockManager& lock) {
  return transfer_files(OperationKind::kMove, transfer, events, db, lock);
}

Result<OperationResult> copy_files(const FileTransfer& transfer, EventSink& events,
                                   const persistence::Database& db, const LockManager& lock) {
  return transfer_files(OperationKind::kCopy, transfer, events, db, lock);
}

}  // namespace kendrivel::operations
