/*
 * Carries a single file across the boundary of a cloud account, in either direction. Going in, the
 * landing name is settled by a probe and the user's answer, then handed to a short-lived helper
 * that chooses between a request inside one account and an upload, with a temporary download first
 * when the file comes from another account. Going out, the file is downloaded straight to its
 * target. The order is the same on both paths: content arrives, the catalogue is updated, and for
 * a move the source goes last. Failures after the content has arrived are reported within a
 * successful outcome, not as errors.
 */
#include "operations/cloud_file_transfer.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cloud/account_copies.h"
#include "cloud/cloud_probes.h"
#include "cloud/cloud_transfers.h"
#include "operations/catalogue_updates.h"
#include "operations/cloud_files.h"
#include "operations/cloud_names.h"
#include "operations/staging_folder.h"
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

// One file into the cloud folder, once its landing name is settled.
struct CloudLanding {
  // The two references are borrowed, so a landing must not outlive the call that built it; it is
  // made as a temporary and used at once.
  OperationKind action;
  const Destination::Cloud& cloud;
  const persistence::Database& db;

  Result<FileTransferOutcome> transfer(
      const FileRecord& file, const std::optional<persistence::CloudSourceInfo>& from_cloud,
      const std::string& folder_ref, const std::string& name, bool fail_if_exists) const {
    // Equal account ids mean the provider can do the work itself, with no content passing through
    // this machine. A local file, or a file of another account, falls through to the upload.
    if (from_cloud && from_cloud->account_id == cloud.account_id) {
      return within_account(file, *from_cloud, folder_ref, name);
    }
    // Declared outside the branch so that the downloaded file lives until the upload below has
    // read it. For a local file it stays unset and the content is read from the file's own path.
    TemporaryFile temp;
    fs::path content = file.path;
    if (from_cloud) {
      // The reference and provider here are those of the source account; the receiving account
      // comes in only at the upload.
      ASSIGN_OR_RETURN(
          temp.path, cloud::download_cloud_file_to_temp(from_cloud->account_id,
                                                        cloud_file_ref(file, from_cloud->provider),
                                                        file.name, from_cloud->provider));
      content = temp.path;
    }
    // A failed upload returns here, before the source or its row is touched, so a move that cannot
    // upload leaves everything as it was.
    ASSIGN_OR_RETURN(cloud::UploadedCloudFile uploaded,
                     cloud::upload_file_to_cloud(cloud.provider, content, cloud.account_id,
                                                 folder_ref, name, fail_if_exists));
    FileTransferOutcome outcome{true, record(uploaded), std::nullopt};
    if (action == OperationKind::kMove) {
      // The source goes only now that the provider holds the whole copy.
      Status removed =
          from_cloud ? delete_cloud_file(*from_cloud, file) : remove_local_source(file);
      // The row is dropped only when the source really went; otherwise it must stay, because the
      // file it describes is still there. The result of dropping it is ignored, as the transfer
      // itself is already done.
      if (removed) {
        (void)persistence::delete_files_from_index(db, {file.id});
      } else {
        // The move still counts as transferred: both copies now exist, and this text tells the
        // caller why.
        outcome.source_kept = removed.error().message();
      }
    }
    return outcome;
  }

  // Keeps the original error code and prefixes the message, which ends up in the outcome's
  // source_kept.
  static Status remove_local_source(const FileRecord& file) {
    if (auto removed = platform::remove_file(file.path); !removed) {
      return fail(removed.error().code(), "Failed to remove source: {}", removed.error().message());
    }
    return {};
  }

  // Inside one account the provider copies or moves the item itself; a replace is the same
  // request, which the provider refuses while the name is taken, so nothing is lost first.
  Result<FileTransferOutcome> within_account(const FileRecord& file,
                                             const persistence::CloudSourceInfo& source,
                                             const std::string& folder_ref,
                                             const std::string& name) const {
    const std::string source_ref = cloud_file_ref(file, source.provider);
    // Empty when the item keeps its name: "a.txt" landing as "a.txt" sends no new name, while
    // landing as "a (1).txt" sends that one.
    const std::optional<std::string> new_name =
        name == file.name ? std::nullopt : std::optional<std::string>(name);
    if (action == OperationKind::kMove) {
      RETURN_IF_ERROR(cloud::move_within_account(cloud.account_id, cloud.provider, source_ref,
                                                 folder_ref, new_name));
      // The row follows the item, keeping its id and with it its tags and labels.
      const std::string path = cloud::join_cloud_path(cloud.folder_path, name);
      // The source id is given twice because the row stays within the source it came from. A
      // missing modification time is stored as 0.
      if (auto moved = persistence::relocate_file_row(
              db, {file.id, file.source_id, file.source_id, name, persistence::extension_of(name),
                   path, persistence::parent_path_of(path), static_cast<int64_t>(file.size),
                   file.modified_at.value_or(0)});
          !moved) {
        // Only logged, since the provider has already moved the item and an error here would
        // report a finished move as failed.
        spdlog::warn("relocate_file_row: {}: {}", path, moved.error().message());
      }
      return FileTransferOutcome{true, file.id, std::nullopt};
    }
    ASSIGN_OR_RETURN(auto copied, cloud::copy_within_account(cloud.account_id, cloud.provider,
                                                             source_ref, folder_ref, new_name));
    // The provider may answer a copy without describing the new item; the copy then counts as done
    // but has no catalogue id.
    return FileTransferOutcome{true, copied ? record(*copied) : std::nullopt, std::nullopt};
  }

  // Answers the catalogue id of the uploaded item, or nothing when there is none to give; callers
  // pass it on without treating its absence as a failure.
  std::optional<int64_t> record(const cloud::UploadedCloudFile& uploaded) const {
    return record_uploaded_cloud_file(db, cloud.account_id, cloud.provider, uploaded);
  }
};

}  // namespace

Result<FileTransferOutcome> transfer_file_into_cloud(OperationKind action, const FileRecord& file,
                                                     const Destination::Cloud& cloud,
                                                     const ConflictResolutions& resolutions,
                                                     std::vector<FileConflict>& conflicts,
                                                     const persistence::Database& db) {
  const std::string folder_ref = cloud_folder_ref(cloud);
  std::optional<persistence::CloudSourceInfo> from_cloud;
  // A remote id marks the file as a cloud file; without one, from_cloud stays empty and the file
  // is read from local disk.
  if (file.remote_id) {
    ASSIGN_OR_RETURN(from_cloud, cloud_source_of(db, file));
  }
  ASSIGN_OR_RETURN(auto existing, cloud::probe_cloud_item(cloud.account_id, folder_ref, file.name,
                                                          cloud.provider));
  std::string name = file.name;
  bool fail_if_exists = true;
  if (existing) {
    // Answers are looked up by the source path, the same value the conflict below carries first,
    // so an answer to a reported conflict finds its file on the next run.
    auto answer = resolutions.find(file.path);
    if (answer == resolutions.end()) {
      const auto [size, modified] = source_size_and_time(file);
      // The destination is shown with a scheme-like prefix: folder path "/Docs" and name "a.txt"
      // give "cloud:/Docs/a.txt".
      conflicts.push_back({file.path, fmt::format("cloud:{}/{}", cloud.folder_path, file.name),
                           size, modified, existing->size, existing->modified, false, true});
      // An unanswered clash and a skip return the same empty outcome; only the entry added to the
      // conflicts tells them apart.
      return FileTransferOutcome{};
    }
    switch (answer->second) {
      case ConflictResolution::kSkip:
        return FileTransferOutcome{};
      case ConflictResolution::kReplace:
        // Only an explicit replace lets an upload overwrite. With a free name or keep-both the
        // flag stays true, so a name taken in the meantime makes the upload fail.
        fail_if_exists = false;
        break;
      case ConflictResolution::kKeepBoth: {
        ASSIGN_OR_RETURN(name,
                         unused_cloud_file_name(db, cloud.account_id, folder_ref, cloud.folder_path,
                                                file.name, cloud.provider));
        break;
      }
    }
  }
  return CloudLanding{action, cloud, db}.transfer(file, from_cloud, folder_ref, name,
                                                  fail_if_exists);
}

Result<FileTransferOutcome> bring_cloud_file_to_disk(OperationKind action, const FileRecord& file,
                                                     const fs::path& target,
                                                     platform::Existing existing,
                                                     const persistence::Database& db) {
  ASSIGN_OR_RETURN(auto source, cloud_source_of(db, file));
  // A failed download returns before the catalogue or the cloud item is touched.
  RETURN_IF_ERROR(cloud::download_cloud_file(source.provider, source.account_id,
                                             cloud_file_ref(file, source.provider), file.name,
                                             target, existing));
  // The new local file is catalogued before the removal is tried, so it has its row even when the
  // source ends up being kept.
  FileTransferOutcome outcome{true, insert_copied_file_to_db(db, target), std::nullopt};
  if (action == OperationKind::kMove) {
    // The cloud item goes only now that the whole download is on disk under its name.
    if (auto flushed = platform::flush_file(target.parent_path()); !flushed) {
      // The parent folder is flushed because it holds the new file's name; without that, a crash
      // could lose the entry after the cloud item is gone. On failure the deletion is not
      // attempted.
      outcome.source_kept =
          fmt::format("Failed to flush the copy to disk, so the source was kept: {}",
                      flushed.error().message());
    } else if (auto deleted = delete_cloud_file(source, file); !deleted) {
      outcome.source_kept = deleted.error().message();
    } else {
      (void)persistence::delete_files_from_index(db, {file.id});
    }
  }
  return outcome;
}

}  // namespace kendrivel::operations
