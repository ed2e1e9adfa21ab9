#include "operations/cloud_file_transfer.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cloud/account_copies.h"
#include "cloud/cloud_probes.h"
#include "cloud/cloud_transfers.h"
#include "operations/catalogue_updates.h"
#include "operations/cloud_files.h"
#include "operations/cloud_names.h"
#include "operations/transfer_outcomes.h"
#include "persistence/operation_writers.h"
#include "persistence/paths.h"
#include "persistence/remote_delta.h"
#include "persistence/sources.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
using models::CloudProvider;
using models::ConflictResolution;
using models::Destination;
using models::FailedItem;
using models::FileConflict;
using models::OperationResult;
using persistence::FileRecord;

// Removes a temporary download however the transfer ends.
struct TempFile {
  std::optional<fs::path> path;
  ~TempFile() {
    if (!path) return;
    std::error_code ignored;
    fs::remove(*path, ignored);
  }
};

// The planner's view of cloud destinations: the provider's answer for each landing name.
class CloudProbes final : public RemoteFiles {
 public:
  Result<std::shared_ptr<const NetworkSource>> resolve_network_source(uint64_t) const override {
    return fail(ErrorCode::kUnsupported, "no network sources here");
  }
  Result<std::optional<RemoteEntry>> probe_cloud_item(const std::string& account_id,
                                                      const std::string& folder_ref,
                                                      const std::string& name,
                                                      CloudProvider provider) const override {
    return probe_cloud_entry(account_id, folder_ref, name, provider);
  }
  NetworkRename rename_network_file(const FileRecord&, const std::string&) const override {
    return {};
  }
  Status rename_cloud_item(const std::string&, const std::string&, const std::string&,
                           CloudProvider) const override {
    return fail(ErrorCode::kUnsupported, "no renames here");
  }
};

struct CloudTransferRun {
  OperationKind action;
  const Destination::Cloud& cloud;
  const persistence::Database& db;
  ProgressReporter reporter;
  const ConflictResolutions& resolutions;
  std::vector<FileConflict> conflicts{};
  std::vector<FailedItem> failed{};
  uint64_t processed = 0;
  std::vector<int64_t> new_ids{};

  // False when the file's failure ends the loop.
  bool transfer(const FileRecord& file) {
    auto done = transfer_one(file);
    if (!done) {
      failed.push_back({file.path, done.error().message()});
      return false;
    }
    return true;
  }

  Status transfer_one(const FileRecord& file) {
    const std::string folder_ref = cloud_folder_ref(cloud);
    std::optional<persistence::CloudSourceInfo> from_cloud;
    TempFile temp;
    fs::path content = file.path;
    if (file.remote_id) {
      ASSIGN_OR_RETURN(from_cloud, cloud_source_of(db, file));
    } else if (!platform::entry_info(file.path, platform::Links::kFollow)) {
      return fail(ErrorCode::kNotFound, "Source file not found: {}", file.path);
    }
    ASSIGN_OR_RETURN(auto existing, cloud::probe_cloud_item(cloud.account_id, folder_ref, file.name,
                                                            cloud.provider));
    std::string name = file.name;
    bool fail_if_exists = true;
    if (existing) {
      auto answer = resolutions.find(file.path);
      if (answer == resolutions.end()) {
        const auto [size, modified] = source_size_and_time(file);
        conflicts.push_back({file.path, fmt::format("cloud:{}/{}", cloud.folder_path, file.name),
                             size, modified, existing->size, existing->modified, false, true});
        return {};
      }
      switch (answer->second) {
        case ConflictResolution::kSkip:
          reporter.advance(file.name);
          return {};
        case ConflictResolution::kReplace:
          fail_if_exists = false;
          break;
        case ConflictResolution::kKeepBoth: {
          ASSIGN_OR_RETURN(
              name, unused_cloud_file_name(db, cloud.account_id, folder_ref, cloud.folder_path,
                                           file.name, cloud.provider));
          break;
        }
      }
    }
    if (from_cloud && from_cloud->account_id == cloud.account_id) {
      return within_account(file, *from_cloud, folder_ref, name);
    }
    if (from_cloud) {
      ASSIGN_OR_RETURN(
          temp.path, cloud::download_cloud_file_to_temp(from_cloud->account_id,
                                                        cloud_file_ref(file, from_cloud->provider),
                                                        file.name, from_cloud->provider));
      content = *temp.path;
    }
    ASSIGN_OR_RETURN(cloud::UploadedCloudFile uploaded,
                     cloud::upload_file_to_cloud(cloud.provider, content, cloud.account_id,
                                                 folder_ref, name, fail_if_exists));
    ++processed;
    reporter.advance(file.name);
    if (action == OperationKind::kMove) {
      // The source goes only now that the provider holds the whole copy.
      if (from_cloud) {
        RETURN_IF_ERROR(delete_cloud_file(*from_cloud, file));
      } else if (auto removed = platform::remove_file(file.path); !removed) {
        return fail(removed.error().code(), "Failed to remove source: {}",
                    removed.error().message());
      }
      (void)persistence::delete_files_from_index(db, {file.id});
    }
    record(uploaded);
    return {};
  }

  // Inside one account the provider copies or moves the item itself; a replace is the same
  // request, which the provider refuses while the name is taken, so nothing is lost first.
  Status within_account(const FileRecord& file, const persistence::CloudSourceInfo& source,
                        const std::string& folder_ref, const std::string& name) {
    const std::string source_ref = cloud_file_ref(file, source.provider);
    const std::optional<std::string> new_name =
        name == file.name ? std::nullopt : std::optional<std::string>(name);
    if (action == OperationKind::kMove) {
      RETURN_IF_ERROR(cloud::move_within_account(cloud.account_id, cloud.provider, source_ref,
                                                 folder_ref, new_name));
      ++processed;
      reporter.advance(file.name);
      // The row follows the item, keeping its id and with it its tags and labels.
      const std::string path = cloud::join_cloud_path(cloud.folder_path, name);
      if (auto moved = persistence::relocate_file_row(
              db, {file.id, file.source_id, file.source_id, name, persistence::extension_of(name),
                   path, persistence::parent_path_of(path), static_cast<int64_t>(file.size),
                   file.modified_at.value_or(0)});
          !moved) {
        spdlog::warn("relocate_file_row: {}: {}", path, moved.error().message());
      }
      return {};
    }
    ASSIGN_OR_RETURN(auto copied, cloud::copy_within_account(cloud.account_id, cloud.provider,
                                                             source_ref, folder_ref, new_name));
    ++processed;
    reporter.advance(file.name);
    if (copied) record(*copied);
    return {};
  }

  void record(const cloud::UploadedCloudFile& uploaded) {
    (void)record_uploaded_cloud_file(db, cloud.account_id, cloud.provider, uploaded);
  }

  OperationResult finish() {
    return finish_file_transfer(reporter, conflicts, processed, std::move(failed));
  }
};

}  // namespace

Result<OperationResult> transfer_files_into_cloud(OperationKind action,
                                                  const std::vector<int64_t>& file_ids,
                                                  const Destination::Cloud& destination,
                                                  const ConflictResolutions& resolutions,
                                                  EventSink& events,
                                                  const persistence::Database& db) {
  if (file_ids.empty()) return OperationResult{OperationResult::Success{0, {}}};
  std::vector<FileRecord> files;
  for (int64_t id : file_ids) {
    auto file = persistence::get_file_by_id(db, id);
    if (!file) return fail(ErrorCode::kNotFound, "File not found: {}", file.error().message());
    if (file->archive_id) {
      return OperationResult{OperationResult::Error{archive_refusal(action)}};
    }
    files.push_back(std::move(*file));
  }
  const std::string operation_id = new_operation_id();
  CloudTransferRun run{
      action, destination, db, {events, operation_id, file_ids.size(), 0, action}, resolutions};
  emit_operation_progress(run.reporter, OperationStatus::kInProgress);
  if (files.size() >= 2) {
    const CloudProbes probes;
    auto planned = plan_operation(&probes, files, Destination{destination}, resolutions);
    if (!planned.empty()) {
      emit_operation_progress(run.reporter, OperationStatus::kCancelled);
      return OperationResult{OperationResult::Conflicts{std::move(planned), operation_id}};
    }
  }
  for (const auto& file : files) {
    if (!run.transfer(file)) break;
  }
  return run.finish();
}

Result<std::optional<std::string>> bring_cloud_file_to_disk(OperationKind action,
                                                            const FileRecord& file,
                                                            const fs::path& target,
                                                            platform::Existing existing,
                                                            const persistence::Database& db) {
  ASSIGN_OR_RETURN(auto source, cloud_source_of(db, file));
  RETURN_IF_ERROR(cloud::download_cloud_file(source.provider, source.account_id,
                                             cloud_file_ref(file, source.provider), file.name,
                                             target, existing));
  if (action == OperationKind::kMove) {
    // The cloud item goes only now that the whole download is on disk under its name.
    if (auto flushed = platform::flush_file(target.parent_path()); !flushed) {
      return std::optional<std::string>(
          fmt::format("Failed to flush the copy to disk, so the source was kept: {}",
                      flushed.error().message()));
    }
    if (auto deleted = delete_cloud_file(source, file); !deleted) {
      return std::optional<std::string>(deleted.error().message());
    }
    (void)persistence::delete_files_from_index(db, {file.id});
  }
  insert_copied_file_to_db(db, target);
  return std::optional<std::string>();
}

}  // namespace kendrivel::operations
