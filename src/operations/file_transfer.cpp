#include "operations/file_transfer.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "models/event_names.h"
#include "models/event_payloads.h"
#include "operations/cloud_files.h"
#include "operations/local_file_transfer.h"
#include "operations/locked_run.h"
#include "operations/operation_record.h"
#include "operations/remote_access.h"
#include "operations/store_transfer.h"
#include "operations/transfer_outcomes.h"
#include "persistence/files.h"
#include "persistence/operation_writers.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "store/registry.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
using models::Destination;
using models::FailedItem;
using models::FileConflict;
using models::OperationResult;
using persistence::FileRecord;

// Where a file lies, which decides how its content leaves.
enum class Side { kLocal, kCloud, kNetwork };

struct BatchItem {
  FileRecord file;
  Side side = Side::kLocal;
};

// The files of the batch in the order asked, and a failure for each id that cannot be
// transferred: no row, a member of an archive, a source that cannot be read, a local file gone
// from the disk.
struct LoadedBatch {
  std::vector<BatchItem> items;
  std::vector<FailedItem> failed;
};

LoadedBatch load_batch(OperationKind action, const std::vector<int64_t>& file_ids,
                       const persistence::Database& db) {
  LoadedBatch batch;
  std::map<int64_t, bool> network_sources;
  for (int64_t id : file_ids) {
    auto file = persistence::get_file_by_id(db, id);
    if (!file) {
      // A row that is gone is a file the catalogue no longer knows, not a database fault.
      batch.failed.push_back({fmt::format("file_id:{}", id),
                              file.error().code() == ErrorCode::kNotFound
                                  ? std::string("File not found")
                                  : fmt::format("File not found: {}", file.error().message())});
      continue;
    }
    if (file->archive_id) {
      batch.failed.push_back({file->path, archive_refusal(action)});
      continue;
    }
    // Network rows carry a remote id of their own too: the source's kind decides first. It is
    // asked once per source, not once per file.
    auto known = network_sources.find(file->source_id);
    if (known == network_sources.end()) {
      auto network = persistence::is_network_source(db, file->source_id);
      if (!network) {
        batch.failed.push_back(
            {file->path, fmt::format("Source not found: {}", network.error().message())});
        continue;
      }
      known = network_sources.emplace(file->source_id, *network).first;
    }
    const Side side = known->second     ? Side::kNetwork
                      : file->remote_id ? Side::kCloud
                                        : Side::kLocal;
    if (side == Side::kLocal && !platform::entry_info(file->path, platform::Links::kFollow)) {
      batch.failed.push_back({file->path, fmt::format("Source file not found: {}", file->path)});
      continue;
    }
    batch.items.push_back({std::move(*file), side});
  }
  return batch;
}

// Whether moving the file to the destination takes it out of its source.
bool leaves_its_source(const BatchItem& item, const Destination& destination,
                       const persistence::Database& db) {
  if (const auto* local = std::get_if<Destination::Local>(&destination.value)) {
    return item.side != Side::kLocal ||
           move_leaves_local_source(db, item.file.source_id, local->path);
  }
  const auto target = destination_source_id(db, destination);
  return !target || *target != item.file.source_id;
}

// A local destination must be a folder before anything is looked at.
std::optional<std::string> local_destination_refusal(const std::string& folder) {
  auto info = platform::entry_info(folder, platform::Links::kFollow);
  if (!info) return fmt::format("Destination folder not found: {}", folder);
  if (info->kind != platform::EntryKind::kFolder) {
    return fmt::format("Destination is not a folder: {}", folder);
  }
  return std::nullopt;
}

// One item on its own way: into a local folder on this disk or through a download, into a
// folder of any other store through that store.
Result<FileTransferOutcome> transfer_item(OperationKind action, const BatchItem& item,
                                          const Destination& destination,
                                          const std::optional<StoreFolder>& store_folder,
                                          const ConflictResolutions& resolutions,
                                          std::vector<FileConflict>& conflicts,
                                          const store::StoreRegistry& stores,
                                          const persistence::Database& db) {
  if (!store_folder) {
    return transfer_file_into_folder(action, item.file, item.side == Side::kLocal,
                                     std::get<Destination::Local>(destination.value).path,
                                     resolutions, conflicts, stores, db);
  }
  return transfer_into_store(action, item.file, *store_folder, resolutions, conflicts, stores,
                             db);
}

// The folders a stop part-way must read again at the next start: the local destination and, for
// a move, the local folders the files leave.
std::vector<persistence::RecordedFolder> folders_in_change(OperationKind action,
                                                           const std::vector<BatchItem>& items,
                                                           const Destination& destination) {
  std::vector<persistence::RecordedFolder> touched;
  if (const auto* local = std::get_if<Destination::Local>(&destination.value)) {
    touched.push_back(recorded_entries(local->path));
  }
  if (action == OperationKind::kMove) {
    for (const auto& item : items) {
      if (item.side == Side::kLocal) {
        touched.push_back(recorded_entries(fs::path(item.file.path).parent_path()));
      }
    }
  }
  return touched;
}

// The cloud accounts whose folders changed: the destination's, and those the moved files left.
std::vector<std::string> changed_cloud_accounts(OperationKind action,
                                                const std::vector<BatchItem>& moved_or_copied,
                                                const Destination& destination,
                                                const persistence::Database& db) {
  std::vector<std::string> accounts;
  auto add = [&](const std::string& account) {
    if (std::find(accounts.begin(), accounts.end(), account) == accounts.end()) {
      accounts.push_back(account);
    }
  };
  if (const auto* cloud = std::get_if<Destination::Cloud>(&destination.value)) {
    add(cloud->account_id);
  }
  if (action == OperationKind::kMove) {
    for (const auto& item : moved_or_copied) {
      if (item.side != Side::kCloud) continue;
      if (auto source = cloud_source_of(db, item.file.source_id)) add(source->account_id);
    }
  }
  return accounts;
}

Result<OperationResult> run_batch(OperationKind action, const FileTransfer& transfer,
                                  const RunningOperation& running, EventSink& events,
                                  const persistence::Database& db,
                                  const store::StoreRegistry& stores) {
  const Destination& destination = transfer.destination;
  const ConflictResolutions resolutions = transfer.resolutions.value_or(ConflictResolutions{});
  if (const auto* local = std::get_if<Destination::Local>(&destination.value)) {
    if (auto refused = local_destination_refusal(local->path)) {
      return OperationResult{OperationResult::Error{std::move(*refused)}};
    }
    platform::remove_abandoned_staging(local->path);
  }
  LoadedBatch batch = load_batch(action, transfer.file_ids, db);
  if (action == OperationKind::kMove && !transfer.cross_source_confirmed &&
      std::any_of(batch.items.begin(), batch.items.end(), [&](const BatchItem& item) {
        return leaves_its_source(item, destination, db);
      })) {
    return OperationResult{OperationResult::Error{"Cross-source move requires confirmation"}};
  }
  ProgressReporter reporter{events, running.id, transfer.file_ids.size(), 0, action};
  emit_operation_progress(reporter, OperationStatus::kInProgress);
  if (batch.items.size() >= 2) {
    std::vector<FileRecord> files;
    files.reserve(batch.items.size());
    for (const auto& item : batch.items) files.push_back(item.file);
    const ConnectedRemoteFiles remote(stores);
    auto planned = plan_operation(&remote, files, destination, resolutions);
    if (running.cancelled()) return cancelled_transfer(reporter, 0, std::move(batch.failed), {});
    if (!planned.empty()) {
      emit_operation_progress(reporter, OperationStatus::kCancelled);
      return OperationResult{OperationResult::Conflicts{std::move(planned), reporter.operation_id}};
    }
  }
  const OperationRecord record(db, folders_in_change(action, batch.items, destination));
  // A destination that cannot be reached fails each item with its reason.
  auto store_folder = store_folder_of(destination, stores, db);
  std::vector<FileConflict> conflicts;
  std::vector<int64_t> new_ids;
  std::vector<BatchItem> arrived;
  uint64_t processed = 0;
  bool stopped = false;
  // Every item goes its own way; one that fails is reported and the next one is tried. A cancel
  // stops the item under way (its partial copy goes, a move keeps its source) and the rest.
  for (const BatchItem& item : batch.items) {
    if ((stopped = running.cancelled())) break;
    auto outcome = store_folder ? transfer_item(action, item, destination, *store_folder,
                                                resolutions, conflicts, stores, db)
                                : Result<FileTransferOutcome>(std::unexpected(store_folder.error()));
    if ((stopped = !outcome && cut_by_cancel(outcome.error()))) break;
    if (!outcome) {
      batch.failed.push_back({item.file.path, outcome.error().message()});
    } else if (outcome->transferred) {
      ++processed;
      if (outcome->new_id) new_ids.push_back(*outcome->new_id);
      if (outcome->source_kept) batch.failed.push_back({item.file.path, *outcome->source_kept});
      arrived.push_back(item);
      // What arrived there shows the folder is there for the files after it.
      if (*store_folder) (*store_folder)->folder_check = store::FolderCheck::kKnown;
    }
    reporter.advance(item.file.name);
  }
  if (processed > 0) {
    for (const auto& account : changed_cloud_accounts(action, arrived, destination, db)) {
      events.emit(models::kCloudFilesChangedEvent, Json(models::CloudFilesChanged{account}));
    }
  }
  if (stopped) {
    return cancelled_transfer(reporter, processed, std::move(batch.failed), std::move(new_ids));
  }
  return finish_file_transfer(reporter, conflicts, processed, std::move(batch.failed),
                              std::move(new_ids));
}

// The ids in the order first given, each once: a file named twice in one call is one file.
std::vector<int64_t> distinct_ids(const std::vector<int64_t>& ids) {
  std::vector<int64_t> distinct;
  distinct.reserve(ids.size());
  std::unordered_set<int64_t> seen;
  seen.reserve(ids.size());
  for (int64_t id : ids) {
    if (seen.insert(id).second) distinct.push_back(id);
  }
  return distinct;
}

Result<OperationResult> transfer_files(OperationKind action, const FileTransfer& asked,
                                       EventSink& events, const persistence::Database& db,
                                       const store::StoreRegistry& stores,
                                       const LockManager& lock) {
  FileTransfer transfer = asked;
  transfer.file_ids = distinct_ids(asked.file_ids);
  std::vector<std::string> local_paths;
  if (const auto* local = std::get_if<Destination::Local>(&transfer.destination.value)) {
    local_paths.push_back(local->path);
  }
  auto touched = collect_affected_sources(db, transfer.file_ids, local_paths);
  if (auto target = destination_source_id(db, transfer.destination);
      target && std::find(touched.begin(), touched.end(), *target) == touched.end()) {
    touched.push_back(*target);
  }
  return run_operation(lock, events, db, touched, action, transfer.file_ids.size(),
                       [&](const RunningOperation& running) -> Result<OperationResult> {
                         // Nothing to examine; the destination's count is still announced.
                         if (transfer.file_ids.empty()) {
                           return OperationResult{OperationResult::Success{0, {}}};
                         }
                         return run_batch(action, transfer, running, events, db, stores);
                       });
}

}  // namespace

Result<OperationResult> move_files(const FileTransfer& transfer, EventSink& events,
                                   const persistence::Database& db,
                                   const store::StoreRegistry& stores, const LockManager& lock) {
  return transfer_files(OperationKind::kMove, transfer, events, db, stores, lock);
}

Result<OperationResult> copy_files(const FileTransfer& transfer, EventSink& events,
                                   const persistence::Database& db,
                                   const store::StoreRegistry& stores, const LockManager& lock) {
  return transfer_files(OperationKind::kCopy, transfer, events, db, stores, lock);
}

}  // namespace kendrivel::operations
