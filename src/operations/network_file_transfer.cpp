/*
 * Copies or moves a batch of files when a network source is on at least one side. The batch is
 * first checked as a whole: a move out of its source needs confirmation, files that cannot be
 * loaded or sit in archives are set aside as failures, and two or more files are checked for
 * conflicts before the first one is transferred. Each remaining file then goes through
 * transfer_one, which picks the route for it. One file's failure does not stop the others; the
 * final reply is chosen from the number transferred and the list of failures.
 */
#include "operations/network_file_transfer.h"

#include <filesystem>
#include <memory>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "models/event_names.h"
#include "models/event_payloads.h"
#include "network/retry.h"
#include "operations/cloud_files.h"
#include "operations/network_files.h"
#include "operations/operation_record.h"
#include "operations/remote_files.h"
#include "operations/transfer_outcomes.h"
#include "persistence/files.h"
#include "persistence/operation_writers.h"
#include "persistence/sources.h"

namespace kendrivel::operations {

namespace {

using models::Destination;
using models::FailedItem;
using models::OperationResult;
using persistence::FileRecord;

// The planner's view of a network destination: a stat under the retry policy.
class NetworkStat final : public NetworkSource {
 public:
  explicit NetworkStat(network::ResolvedNetworkSource source) : source_(std::move(source)) {}
  // Three outcomes are kept apart: an error when the stat failed, an empty optional when nothing
  // is at the path, and the entry otherwise. An unreachable server is therefore not mistaken for a
  // free name.
  Result<std::optional<RemoteEntry>> stat(const std::string& path) const override {
    auto found = network::with_retry(network::retry_label::kStat, [&] {
      return source_.connector->stat(source_.settings, path);
    });
    if (!found) return std::unexpected(found.error().to_error());
    if (!*found) return std::optional<RemoteEntry>();
    return std::optional<RemoteEntry>(
        RemoteEntry{(*found)->is_dir, (*found)->size, (*found)->modified});
  }

 private:
  network::ResolvedNetworkSource source_;
};

// Network sources and cloud folders for the planner.
class NetworkDestinations final : public RemoteFiles {
 public:
  // Both arguments are kept as references and must outlive this object.
  NetworkDestinations(const persistence::Database& db, const network::ConnectorRegistry& registry)
      : db_(db), registry_(registry) {}
  Result<std::shared_ptr<const NetworkSource>> resolve_network_source(
      uint64_t source_id) const override {
    auto resolved =
        network::resolve_network_source(db_, registry_, static_cast<int64_t>(source_id));
    if (!resolved) return std::unexpected(resolved.error());
    return std::make_shared<const NetworkStat>(std::move(*resolved));
  }
  Result<std::optional<RemoteEntry>> probe_cloud_item(
      const std::string& account_id, const std::string& folder_ref, const std::string& name,
      models::CloudProvider provider) const override {
    return probe_cloud_entry(account_id, folder_ref, name, provider);
  }
  // The interface requires the two renames, but transfers do not use them: this one answers with
  // an empty result, the cloud one with an error.
  NetworkRename rename_network_file(const FileRecord&, const std::string&) const override {
    return {};
  }
  Status rename_cloud_item(const std::string&, const std::string&, const std::string&,
                           models::CloudProvider) const override {
    return fail(ErrorCode::kUnsupported, "not a network operation");
  }

 private:
  const persistence::Database& db_;
  const network::ConnectorRegistry& registry_;
};

bool on_network(const persistence::Database& db, int64_t source_id) {
  auto network = persistence::is_network_source(db, source_id);
  // A failed lookup counts as not on the network.
  return network && *network;
}

// Whether a move leaves the first file's kind of source.
bool leaves_source(const FileRecord& first, bool first_on_network, const Destination& destination) {
  // Between network sources the ids decide: from source 4 to source 7 leaves the source, to
  // another folder of source 4 does not.
  if (const auto* network = std::get_if<Destination::Network>(&destination.value)) {
    return static_cast<int64_t>(network->source_id) != first.source_id;
  }
  // Off the network, a remote_id is what tells a cloud file from a local one, so a plain local
  // file moved to a local folder stays within its kind.
  if (std::holds_alternative<Destination::Local>(destination.value)) {
    return first_on_network || first.remote_id.has_value();
  }
  return first_on_network || !first.remote_id.has_value();
}

Result<FileTransferOutcome> transfer_one(OperationKind action, const persistence::Database& db,
                                         const network::ConnectorRegistry& registry,
                                         const FileRecord& file, const Destination& destination,
                                         const ConflictResolutions& resolutions,
                                         std::vector<models::FileConflict>& conflicts) {
  const bool file_on_network = on_network(db, file.source_id);
  // The route is chosen by the first file alone, so a mixed batch can bring a file here that has
  // no network side. Only that file fails; the rest go on.
  if (!file_on_network && !std::holds_alternative<Destination::Network>(destination.value)) {
    return fail(ErrorCode::kInvalidArgument,
                "Files of local and network sources are transferred in separate operations");
  }
  if (action == OperationKind::kCopy) {
    return copy_network_file(db, registry, file, destination, resolutions, conflicts);
  }
  const auto* network = std::get_if<Destination::Network>(&destination.value);
  // Copies have returned above, so from here on the action is a move. Within one network source
  // the file can be moved there; any other pairing, such as local to network or between two
  // network sources, goes through a copy.
  if (file_on_network && network && static_cast<int64_t>(network->source_id) == file.source_id) {
    return move_network_file(db, registry, file, network->folder_path, resolutions, conflicts);
  }
  return move_file_through_copy(db, registry, file, destination, resolutions, conflicts);
}

}  // namespace

bool takes_network_route(const persistence::Database& db, const std::vector<int64_t>& file_ids,
                         const Destination& destination) {
  if (std::holds_alternative<Destination::Network>(destination.value)) return true;
  // Keeps front() from being called on an empty list.
  if (file_ids.empty()) return false;
  auto first = persistence::get_file_by_id(db, file_ids.front());
  // When the first file cannot be loaded the answer is false, and the batch does not take this
  // route.
  return first && on_network(db, first->source_id);
}

Result<OperationResult> transfer_files_with_network(
    OperationKind action, const std::vector<int64_t>& file_ids, const Destination& destination,
    const ConflictResolutions& resolutions, bool cross_source_confirmed, EventSink& events,
    const persistence::Database& db, const network::ConnectorRegistry& registry) {
  const bool move = action == OperationKind::kMove;
  if (file_ids.empty()) return OperationResult{OperationResult::Success{0, {}}};
  if (move) {
    auto first = persistence::get_file_by_id(db, file_ids.front());
    // A move cannot be judged without its first file, so the whole call fails here. In a copy the
    // same missing file only becomes one entry in the list of failures.
    if (!first) return fail(ErrorCode::kNotFound, "File not found: {}", first.error().message());
    ASSIGN_OR_RETURN(const bool first_on_network,
                     persistence::is_network_source(db, first->source_id));
    // Asked before any progress event is sent, so an unconfirmed move shows no progress from here.
    if (!cross_source_confirmed && leaves_source(*first, first_on_network, destination)) {
      return OperationResult{OperationResult::Error{"Cross-source move requires confirmation"}};
    }
  }
  // The same id goes into the progress events and into a conflicts reply.
  const std::string operation_id = new_operation_id();
  std::vector<FailedItem> failed;
  std::vector<FileRecord> files;
  for (int64_t id : file_ids) {
    auto file = persistence::get_file_by_id(db, id);
    if (!file) {
      // Without a record there is no path to show, so the entry is named by its id, as in
      // "file_id:12".
      failed.push_back({fmt::format("file_id:{}", id),
                        fmt::format("File not found: {}", file.error().message())});
    } else if (file->archive_id) {
      failed.push_back({file->path, move ? "Cannot move files from archives"
                                         : "Cannot copy files from archives"});
    } else {
      files.push_back(std::move(*file));
    }
  }
  // The total counts every requested id, including those already set aside as failed.
  ProgressReporter reporter{events, operation_id, file_ids.size(), 0, action};
  emit_operation_progress(reporter, OperationStatus::kInProgress);
  // Planning finds the clashes of the whole batch first, so the user can answer them before
  // anything is transferred. A single file skips this, since a clash met during its own transfer
  // is collected in `conflicts`.
  if (files.size() >= 2) {
    const NetworkDestinations remote(db, registry);
    auto planned = plan_operation(&remote, files, destination, resolutions);
    if (!planned.empty()) {
      emit_operation_progress(reporter, OperationStatus::kCancelled);
      return OperationResult{OperationResult::Conflicts{std::move(planned), operation_id}};
    }
  }
  // A local destination is recorded while the files arrive, so that a stop part-way is read
  // again at the next start.
  std::vector<persistence::RecordedFolder> touched;
  if (const auto* local = std::get_if<Destination::Local>(&destination.value)) {
    touched.push_back(recorded_entries(local->path));
  }
  // Stays in scope until the function returns, past the last file; for a network or cloud
  // destination the list it gets is empty.
  const OperationRecord record(db, std::move(touched));

  std::vector<models::FileConflict> conflicts;
  std::vector<int64_t> new_ids;
  uint64_t processed = 0;
  for (const FileRecord& file : files) {
    auto outcome = transfer_one(action, db, registry, file, destination, resolutions, conflicts);
    if (!outcome) {
      failed.push_back({file.path, outcome.error().message()});
      continue;
    }
    // A file that was neither transferred nor failed moves the progress on but is not counted.
    // new_ids can be shorter than `processed`, as a transfer need not give a new id.
    if (outcome->transferred) {
      ++processed;
      if (outcome->new_id) new_ids.push_back(*outcome->new_id);
    }
    reporter.advance(file.name);
  }
  // Has to come before the outcome is chosen below, because clashes left over from the loop are
  // neither in `processed` nor an error of their own transfer.
  if (auto reply = settle_leftover_conflicts(conflicts, processed, operation_id, failed)) {
    emit_operation_progress(reporter, OperationStatus::kCancelled);
    return *reply;
  }
  // Sent once for the whole batch, and only if at least one file arrived.
  if (const auto* cloud = std::get_if<Destination::Cloud>(&destination.value);
      cloud && processed > 0) {
    events.emit(models::kCloudFilesChangedEvent,
                Json(models::CloudFilesChanged{cloud->account_id}));
  }
  // Files that were not transferred without failing leave this a success with a smaller count:
  // three files of which one was skipped give 2.
  if (failed.empty()) {
    emit_operation_progress(reporter, OperationStatus::kCompleted);
    return OperationResult{OperationResult::Success{processed, std::move(new_ids)}};
  }
  // With five ids, of which three were transferred and two failed, the reply is a partial success
  // of 3 that lists the two failures.
  if (processed > 0) {
    emit_operation_progress(reporter, OperationStatus::kCompleted);
    return OperationResult{
        OperationResult::PartialSuccess{processed, std::move(failed), std::move(new_ids)}};
  }
  // Nothing was transferred. A single failure is reported in its own words; several are summed up
  // with the first one's error, as in "Failed to move 3 files: " followed by that error.
  std::string message = failed.size() == 1
                            ? failed.front().error
                            : fmt::format("Failed to {} {} files: {}", move ? "move" : "copy",
                                          failed.size(), failed.front().error);
  // The event needs the message before the reply below moves it away.
  emit_operation_progress(reporter, OperationStatus::kFailed, std::nullopt, message);
  return OperationResult{OperationResult::Error{std::move(message)}};
}

}  // namespace kendrivel::operations
