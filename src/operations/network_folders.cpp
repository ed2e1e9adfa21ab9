#include "operations/network_folders.h"

#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cloud/cloud_items.h"
#include "indexer/copied_folder.h"
#include "network/retry.h"
#include "operations/cloud_files.h"
#include "operations/cloud_folder_tree.h"
#include "operations/conflict.h"
#include "operations/local_files.h"
#include "operations/locked_run.h"
#include "operations/network_files.h"
#include "operations/operation_record.h"
#include "operations/path_text.h"
#include "operations/source_roots.h"
#include "operations/staging_folder.h"
#include "persistence/operation_writers.h"
#include "persistence/row_writers.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
using models::ConflictResolution;
using models::Destination;
using Kind = FolderTransferOutcome::Kind;
namespace label = network::retry_label;

Result<std::optional<network::RemoteEntry>> stat_path(const network::ResolvedNetworkSource& source,
                                                      std::string_view path) {
  return network::with_retry(label::kStat,
                             [&] { return source.connector->stat(source.settings, path); });
}

Status create_remote_folder(const network::ResolvedNetworkSource& source, std::string_view path) {
  return network::with_retry(label::kCreateFolder, [&] {
    return source.connector->create_folder(source.settings, path);
  });
}

void record_folder(const persistence::Database& db, int64_t source_id, std::string_view path) {
  (void)persistence::upsert_folder(db, source_id, path, remote_name_of(path));
}

// The folder's last component, "\" read as "/"; empty for a path ending in "/".
std::string folder_name_of(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return remote_name_of(text);
}

// The local root of a local source that holds the folder strictly below it.
Result<fs::path> local_folder_inside_source(const persistence::Database& db, int64_t source_id,
                                            const fs::path& folder) {
  ASSIGN_OR_RETURN(const auto source, persistence::get_source(db, source_id));
  if (!source || !source->local()) {
    return fail(ErrorCode::kFailedPrecondition,
                "Failed to remove source folder: '{}' is not in "
                "a local source",
                to_forward_slashes(folder.native()));
  }
  const fs::path root = source->local()->path;
  if (!is_within(root, folder) || is_within(folder, root)) {
    return fail(ErrorCode::kFailedPrecondition,
                "Failed to remove source folder: '{}' is not below its source's root",
                to_forward_slashes(folder.native()));
  }
  return folder;
}

// Files below the folder (folders not counted), without following links to folders.
uint64_t files_below(const fs::path& root) {
  uint64_t count = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error)) ++count;
  }
  return count;
}

struct Landing {
  std::string path;
  bool created = true;
};

// Where the folder lands in a network destination; nullopt-like outcomes are returned instead.
Result<std::variant<Landing, FolderTransferOutcome>> plan_network_landing(
    const network::ResolvedNetworkSource& destination, std::string_view parent,
    const std::string& name, const std::optional<ConflictResolution>& resolution,
    bool replace_allowed) {
  Landing landing{join_remote_path(parent, name), true};
  ASSIGN_OR_RETURN(const auto existing, stat_path(destination, landing.path));
  if (!existing) return landing;
  if (!resolution) return FolderTransferOutcome{Kind::kConflict, 0, replace_allowed};
  switch (*resolution) {
    case ConflictResolution::kSkip:
      return FolderTransferOutcome{Kind::kSkipped, 0, false};
    case ConflictResolution::kKeepBoth: {
      ASSIGN_OR_RETURN(const std::string free,
                       find_unused_network_folder_name(destination, parent, name));
      landing.path = join_remote_path(parent, free);
      return landing;
    }
    case ConflictResolution::kReplace:
      if (!replace_allowed) {
        return fail(ErrorCode::kAlreadyExists,
                    "Cannot replace folder '{}': merging into an existing folder is not "
                    "supported for a move within the same network source. Choose Keep both, or "
                    "move the folder's contents instead.",
                    name);
      }
      if (!existing->is_dir) {
        return fail(ErrorCode::kAlreadyExists,
                    "A file named \"{}\" already exists at the destination", name);
      }
      landing.created = false;
      return landing;
  }
  return landing;
}

Result<FolderTransferOutcome> move_inside_source(const persistence::Database& db,
                                                 const network::ConnectorRegistry& registry,
                                                 const NetworkFolderTransfer& transfer,
                                                 const std::string& name,
                                                 const std::string& parent) {
  ASSIGN_OR_RETURN(const auto source,
                   network::resolve_network_source(db, registry, transfer.source_id));
  ASSIGN_OR_RETURN(auto planned,
                   plan_network_landing(source, parent, name, transfer.resolution, false));
  if (auto* outcome = std::get_if<FolderTransferOutcome>(&planned)) return *outcome;
  const std::string target = std::get<Landing>(planned).path;
  if (is_within(transfer.folder_path, target)) {
    return fail(ErrorCode::kInvalidArgument, "Cannot move a folder into itself");
  }
  RETURN_IF_ERROR(move_entry_verified(source, transfer.folder_path, target, label::kMoveFolder,
                                           network::Replace::kNo));
  ASSIGN_OR_RETURN(const int files, persistence::rewrite_file_path_prefix(
                                        db, transfer.source_id, transfer.folder_path, target));
  (void)persistence::rewrite_folder_path_prefix(db, transfer.source_id, transfer.folder_path,
                                                target);
  (void)persistence::set_folder_path(db, transfer.source_id, transfer.folder_path, target);
  return FolderTransferOutcome{Kind::kTransferred, static_cast<uint64_t>(files), false};
}

Result<FolderTransferOutcome> land_in_network(
    const persistence::Database& db, const network::ConnectorRegistry& registry,
    const fs::path& content, const Destination::Network& destination, const std::string& name,
    const std::optional<ConflictResolution>& resolution, const FileDone& file_done) {
  ASSIGN_OR_RETURN(
      const auto target,
      network::resolve_network_source(db, registry, static_cast<int64_t>(destination.source_id)));
  ASSIGN_OR_RETURN(auto planned,
                   plan_network_landing(target, destination.folder_path, name, resolution, true));
  if (auto* outcome = std::get_if<FolderTransferOutcome>(&planned)) return *outcome;
  const Landing& landing = std::get<Landing>(planned);
  ASSIGN_OR_RETURN(const uint64_t files, upload_folder_tree(file_done, content, landing.path, db,
                                                            target, landing.created));
  return FolderTransferOutcome{Kind::kTransferred, files, false};
}

Result<FolderTransferOutcome> land_locally(const persistence::Database& db,
                                           const fs::path& content, const std::string& folder,
                                           const std::string& name,
                                           const std::optional<ConflictResolution>& resolution) {
  fs::path target = fs::path(folder) / name;
  bool merge = false;
  if (platform::entry_info(target, platform::Links::kNoFollow)) {
    if (!resolution) return FolderTransferOutcome{Kind::kConflict, 0, true};
    switch (*resolution) {
      case ConflictResolution::kSkip:
        return FolderTransferOutcome{Kind::kSkipped, 0, false};
      case ConflictResolution::kKeepBoth: {
        auto free = unused_local_folder_path(target);
        if (!free) {
          return fail(ErrorCode::kAlreadyExists,
                      "Could not find an unused name for '{}' at the destination", name);
        }
        target = *free;
        break;
      }
      case ConflictResolution::kReplace:
        merge = true;
        break;
    }
  }
  const uint64_t files = files_below(content);
  // Recorded while it is written, so that a process ended part-way has the target's rows read
  // again and its staging folder removed at the next start.
  const OperationRecord record(db, {recorded_tree(target)});
  // Written aside and renamed into place once complete, or merged file by file.
  auto landed = merge ? merge_local_folder(content, target) : copy_local_folder(content, target);
  if (!landed) return std::unexpected(landed.error());
  indexer::insert_copied_folder_to_db(db, target);
  return FolderTransferOutcome{Kind::kTransferred, files, false};
}

// The folder arrives in a cloud folder under its name: a new folder, or by the user's answer
// the folder of that name merged into, a free name, or nothing.
Result<FolderTransferOutcome> land_in_cloud(const fs::path& content,
                                            const Destination::Cloud& destination,
                                            const std::string& name,
                                            const std::optional<ConflictResolution>& resolution,
                                            ProgressReporter& progress) {
  const std::string parent = cloud_folder_ref(destination);
  ASSIGN_OR_RETURN(const CloudFolderTarget target,
                   plan_cloud_folder_target(destination.account_id, parent, name, resolution,
                                            destination.provider));
  if (std::holds_alternative<CloudFolderTarget::NotEmpty>(target.value)) {
    return FolderTransferOutcome{Kind::kConflict, 0, true};
  }
  if (std::holds_alternative<CloudFolderTarget::Skipped>(target.value)) {
    return FolderTransferOutcome{Kind::kSkipped, 0, false};
  }
  const auto& folder = std::get<CloudFolderTarget::Folder>(target.value);
  ASSIGN_OR_RETURN(const uint64_t items,
                   upload_folder_to_cloud(content, destination.account_id, folder.folder, progress,
                                          destination.provider, folder.known_empty));
  return FolderTransferOutcome{Kind::kTransferred, items, false};
}

// Removes the source folder of a finished move.
Status remove_moved_source(const persistence::Database& db,
                           const network::ConnectorRegistry& registry,
                           const NetworkFolderTransfer& transfer) {
  if (const auto& cloud = transfer.cloud_source) {
    RETURN_IF_ERROR(cloud::delete_cloud_item(cloud->provider, cloud->account_id, cloud->folder_id));
    (void)persistence::delete_subtree_rows(db, transfer.source_id, transfer.folder_path);
    (void)persistence::delete_folder_subtree(db, transfer.source_id, transfer.folder_path);
    return {};
  }
  if (transfer.source_is_network) {
    ASSIGN_OR_RETURN(const auto source,
                     network::resolve_network_source(db, registry, transfer.source_id));
    return cleanup_deleted_folder_rows(db, source, transfer.folder_path);
  }
  ASSIGN_OR_RETURN(const fs::path folder,
                   local_folder_inside_source(db, transfer.source_id, transfer.folder_path));
  // A removal ended part-way has the folder's rows brought to the disk at the next start.
  const OperationRecord record(db, {recorded_tree(folder)});
  RETURN_IF_ERROR(platform::remove_tree(folder), "Failed to remove source folder");
  (void)persistence::delete_subtree_rows(db, transfer.source_id,
                                         to_forward_slashes(folder.native()));
  (void)persistence::delete_folder_subtree(db, transfer.source_id,
                                           to_forward_slashes(folder.native()));
  return {};
}

}  // namespace

Status cleanup_deleted_folder_rows(const persistence::Database& db,
                                   const network::ResolvedNetworkSource& source,
                                   std::string_view folder_path) {
  RETURN_IF_ERROR(
      network::delete_with_retry(*source.connector, source.settings, folder_path));
  RETURN_IF_ERROR(persistence::delete_subtree_rows(db, source.source_id, folder_path));
  (void)persistence::delete_folder_subtree(db, source.source_id, folder_path);
  (void)persistence::delete_folder_row(db, source.source_id, folder_path);
  return {};
}

Result<uint64_t> upload_folder_tree(const FileDone& file_done, const fs::path& local_root,
                                    std::string_view remote_root, const persistence::Database& db,
                                    const network::ResolvedNetworkSource& destination,
                                    bool root_is_new) {
  uint64_t uploaded = 0;
  auto upload_all = [&]() -> Status {
    RETURN_IF_ERROR(create_remote_folder(destination, remote_root));
    record_folder(db, destination.source_id, remote_root);
    std::vector<std::pair<fs::path, std::string>> stack{{local_root, std::string(remote_root)}};
    while (!stack.empty()) {
      auto [local, remote] = std::move(stack.back());
      stack.pop_back();
      std::error_code error;
      fs::directory_iterator entries(local, error);
      if (error) {
        return fail("Failed to read folder {}: {}", to_forward_slashes(local.native()),
                    error.message());
      }
      for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string child = join_remote_path(remote, name);
        auto info = platform::entry_info(entry.path(), platform::Links::kNoFollow);
        if (!info) {
          return fail("Failed to inspect {}: {}", to_forward_slashes(entry.path().native()),
                      info.error().message());
        }
        if (info->kind == platform::EntryKind::kFolder) {
          RETURN_IF_ERROR(create_remote_folder(destination, child));
          record_folder(db, destination.source_id, child);
          stack.emplace_back(entry.path(), child);
        } else if (info->kind == platform::EntryKind::kFile) {
          ASSIGN_OR_RETURN(const auto written,
                           upload_file_verified(db, destination, entry.path(), child));
          (void)record_network_file(db, destination.source_id, written);
          ++uploaded;
          if (file_done) file_done(name);
        } else {
          spdlog::warn("folder upload: skipping {} — neither a file nor a folder",
                       to_forward_slashes(entry.path().native()));
        }
      }
    }
    return {};
  };
  if (auto done = upload_all(); !done) {
    if (root_is_new) {
      if (auto undone = cleanup_deleted_folder_rows(db, destination, remote_root); !undone) {
        spdlog::warn("network folder upload rollback failed for {}: {}", remote_root,
                     undone.error().message());
      }
    } else {
      spdlog::warn(
          "network folder merge into {} failed part-way; leaving the destination in place rather "
          "than deleting it",
          remote_root);
    }
    return std::unexpected(done.error());
  }
  return uploaded;
}

Status download_network_tree(const network::ResolvedNetworkSource& source,
                             std::string_view remote_root, const fs::path& local_root,
                             const FileDone& file_done) {
  RETURN_IF_ERROR(platform::make_folders(local_root), "Failed to create destination folder");
  std::vector<std::pair<std::string, fs::path>> stack{{std::string(remote_root), local_root}};
  while (!stack.empty()) {
    auto [remote, local] = std::move(stack.back());
    stack.pop_back();
    auto children = network::with_retry(label::kListChildren, [&] {
      return source.connector->list_children(source.settings, remote);
    });
    if (!children) return std::unexpected(children.error());
    for (const network::RemoteEntry& child : *children) {
      // A name that could leave the folder is never used locally.
      if (child.name.empty() || child.name == "." || child.name == ".." ||
          child.name.find('/') != std::string::npos) {
        return fail(ErrorCode::kInvalidArgument, "The server listed an unusable name '{}'",
                    child.name);
      }
      const fs::path target = local / child.name;
      if (child.is_dir) {
        RETURN_IF_ERROR(platform::make_folders(target),
                        fmt::format("Failed to create folder {}", child.name));
        stack.emplace_back(child.path, target);
        continue;
      }
      ASSIGN_OR_RETURN(const fs::path downloaded, network::download_to_temp(source, child.path));
      Status placed = platform::rename_entry(downloaded, target);
      if (!placed) placed = copy_local_file(downloaded, target);
      (void)platform::remove_file(downloaded);
      RETURN_IF_ERROR(placed, fmt::format("Failed to place {}", child.name));
      if (file_done) file_done(child.name);
    }
  }
  return {};
}

Result<std::string> find_unused_network_folder_name(
    const network::ResolvedNetworkSource& destination, std::string_view parent,
    std::string_view name) {
  KeepBothCandidates candidates = folder_name_candidates(name, kKeepBothLimit);
  while (auto candidate = candidates.next()) {
    ASSIGN_OR_RETURN(const auto existing,
                     stat_path(destination, join_remote_path(parent, *candidate)));
    if (!existing) return *candidate;
  }
  return fail(ErrorCode::kAlreadyExists,
              "Could not find an unused name for '{}' at the destination", name);
}

Result<FolderTransferOutcome> move_network_folder(const persistence::Database& db,
                                                  const network::ConnectorRegistry& registry,
                                                  const NetworkFolderTransfer& transfer,
                                                  const FileDone& file_done) {
  const std::string name = folder_name_of(transfer.folder_path);
  if (name.empty()) {
    return fail(ErrorCode::kInvalidArgument, "Cannot transfer the root folder of a source");
  }
  const auto* network_destination = std::get_if<Destination::Network>(&transfer.destination.value);
  if (transfer.source_is_network && transfer.remove_source && network_destination &&
      static_cast<int64_t>(network_destination->source_id) == transfer.source_id) {
    return move_inside_source(db, registry, transfer, name, network_destination->folder_path);
  }
  const auto* cloud_destination = std::get_if<Destination::Cloud>(&transfer.destination.value);
  if ((cloud_destination || transfer.cloud_source) && transfer.cloud_progress == nullptr) {
    return fail("a folder transfer with a cloud side needs its progress");
  }

  std::optional<StagingFolder> staging;
  fs::path content = transfer.folder_path;
  if (transfer.source_is_network || transfer.cloud_source) {
    ASSIGN_OR_RETURN(auto made, StagingFolder::make("staging folder"));
    staging.emplace(std::move(made));
    content = staging->root() / name;
  }
  if (transfer.source_is_network) {
    ASSIGN_OR_RETURN(const auto source,
                     network::resolve_network_source(db, registry, transfer.source_id));
    RETURN_IF_ERROR(download_network_tree(source, transfer.folder_path, content, file_done));
  } else if (const auto& cloud = transfer.cloud_source) {
    RETURN_IF_ERROR(platform::make_folders(content), "Failed to create staging folder");
    RETURN_IF_ERROR(download_cloud_folder(cloud->account_id, cloud->folder_id, content,
                                          *transfer.cloud_progress, cloud->provider));
  }

  FolderTransferOutcome outcome;
  if (network_destination) {
    ASSIGN_OR_RETURN(outcome, land_in_network(db, registry, content, *network_destination, name,
                                              transfer.resolution, file_done));
  } else if (cloud_destination) {
    ASSIGN_OR_RETURN(outcome, land_in_cloud(content, *cloud_destination, name, transfer.resolution,
                                            *transfer.cloud_progress));
  } else {
    const auto& local = std::get<Destination::Local>(transfer.destination.value);
    ASSIGN_OR_RETURN(outcome,
                     land_locally(db, content, local.path, name, transfer.resolution));
  }
  if (outcome.kind == Kind::kTransferred && transfer.remove_source) {
    RETURN_IF_ERROR(remove_moved_source(db, registry, transfer));
  }
  return outcome;
}

models::CreateFolderResult create_network_folder(int64_t source_id, std::string_view parent_path,
                                                 std::string_view folder_name,
                                                 const persistence::Database& db,
                                                 const network::ConnectorRegistry& registry,
                                                 const LockManager& lock) {
  using Reply = models::CreateFolderResult;
  auto permit = lock.acquire();
  std::string_view parent = parent_path;
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  const std::string target = fmt::format("{}/{}", parent, folder_name);
  auto created = [&]() -> Status {
    RETURN_IF_ERROR(validate_file_name(folder_name));
    ASSIGN_OR_RETURN(const auto source, network::resolve_network_source(db, registry, source_id));
    ASSIGN_OR_RETURN(const auto existing, stat_path(source, target));
    if (existing) return fail(ErrorCode::kAlreadyExists, "Folder already exists");
    RETURN_IF_ERROR(create_remote_folder(source, target));
    record_folder(db, source_id, target);
    return {};
  }();
  if (created) return {Reply::Success{target}};
  const std::string& message = created.error().message();
  if (message.find("already exists") != std::string::npos) {
    return {Reply::AlreadyExists{}};
  }
  return {Reply::Error{message}};
}

models::DeleteFolderResult delete_network_folder(int64_t source_id, std::string_view folder_path,
                                                 EventSink& events,
                                                 const persistence::Database& db,
                                                 const network::ConnectorRegistry& registry,
                                                 const LockManager& lock) {
  using Reply = models::DeleteFolderResult;
  return run_locked(lock, events, db, {source_id}, [&]() -> Reply {
    // An empty path names the root as "/" does.
    const std::string_view checked = remote_name_of(folder_path).empty() ? "/" : folder_path;
    const SourceRootTarget root{
        SourceRootTarget::Remote{source_id, std::nullopt, std::string(checked)}};
    if (auto refusal = refuse_source_root(db, root, "delete")) {
      return {Reply::SourceRoot{*refusal}};
    }
    auto source = network::resolve_network_source(db, registry, source_id);
    if (!source) return {Reply::Error{source.error().message()}};
    if (checked != folder_path) return {Reply::Error{"Cannot delete the root folder of a source"}};
    if (auto deleted = cleanup_deleted_folder_rows(db, *source, folder_path); !deleted) {
      return {Reply::Error{deleted.error().message()}};
    }
    return {Reply::Success{}};
  });
}

}  // namespace kendrivel::operations
