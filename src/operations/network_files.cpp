#include "operations/network_files.h"

#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cloud/cloud_transfers.h"
#include "network/retry.h"
#include "operations/catalogue_updates.h"
#include "operations/cloud_files.h"
#include "operations/cloud_names.h"
#include "operations/conflict.h"
#include "operations/local_files.h"
#include "operations/path_text.h"
#include "operations/staging_folder.h"
#include "persistence/operation_writers.h"
#include "persistence/paths.h"
#include "persistence/pending_uploads.h"
#include "persistence/remote_delta.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "store/network_store.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
using models::ConflictResolution;
using models::Destination;
using network::NetworkError;
using network::NetworkResult;
using network::Replace;
using persistence::FileRecord;
namespace label = network::retry_label;

Error as_error(const NetworkError& error) { return error.to_error(); }

template <typename T>
Result<T> lift(NetworkResult<T> result) {
  if (!result) return std::unexpected(as_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

NetworkResult<std::optional<network::RemoteEntry>> stat_once(
    const network::ResolvedNetworkSource& source, std::string_view path) {
  return source.connector->stat(source.settings, path);
}

Result<std::optional<network::RemoteEntry>> stat_with_retry(
    const network::ResolvedNetworkSource& source, std::string_view path) {
  return lift(network::with_retry(label::kStat, [&] { return stat_once(source, path); }));
}

Status delete_remote(const network::ResolvedNetworkSource& source, std::string_view path) {
  return lift(network::delete_with_retry(*source.connector, source.settings, path));
}

// A probe of a move from one path to another: done when `from` is empty and `to` holds an
// entry that `accept` takes.
template <typename Accept>
NetworkResult<bool> moved(const network::ResolvedNetworkSource& source, std::string_view from,
                          std::string_view to, Accept accept) {
  auto left = stat_once(source, from);
  if (!left) return std::unexpected(left.error());
  auto arrived = stat_once(source, to);
  if (!arrived) return std::unexpected(arrived.error());
  return !*left && *arrived && accept(**arrived);
}

const ConflictResolution* resolution_of(const ConflictResolutions& resolutions,
                                        const std::string& path) {
  auto found = resolutions.find(path);
  return found == resolutions.end() ? nullptr : &found->second;
}

// Puts a finished download at the local target: one rename (replacing a file already there in
// the same step), or a copy written aside and renamed when the temporary folder lies on another
// volume.
Status place_download(const fs::path& download, const fs::path& target) {
  if (platform::rename_entry(download, target)) return {};
  if (auto copied = copy_local_file(download, target); !copied) {
    return fail(copied.error().code(), "Failed to place downloaded file: {}",
                copied.error().message());
  }
  return {};
}

Result<FileTransferOutcome> copy_network_to_local(const persistence::Database& db,
                                                  const network::ConnectorRegistry& registry,
                                                  const FileRecord& file, const std::string& folder,
                                                  const ConflictResolutions& resolutions,
                                                  std::vector<models::FileConflict>& conflicts) {
  ASSIGN_OR_RETURN(const auto source,
                   network::resolve_network_source(db, registry, file.source_id));
  fs::path target = fs::path(folder) / file.name;
  if (platform::entry_exists(target)) {
    const ConflictResolution* answer = resolution_of(resolutions, file.path);
    if (answer == nullptr) {
      auto info = platform::entry_info(target, platform::Links::kFollow);
      if (!info) {
        return fail(info.error().code(), "Failed to read destination metadata: {}",
                    info.error().message());
      }
      const auto [size, modified] = size_and_time(target);
      conflicts.push_back({.source_path = file.path,
                           .destination_path = to_forward_slashes(target.native()),
                           .source_size = file.size,
                           .source_modified = file.modified_at.value_or(0),
                           .destination_size = size,
                           .destination_modified = modified,
                           .is_folder = false,
                           .can_replace = true});
      return FileTransferOutcome{};
    }
    if (*answer == ConflictResolution::kSkip) return FileTransferOutcome{};
    if (*answer == ConflictResolution::kKeepBoth) {
      auto free = unused_local_file_path(target);
      if (!free) {
        return fail(ErrorCode::kAlreadyExists,
                    "Could not find an unused name for '{}' at the destination", file.name);
      }
      target = *free;
    } else if (auto info = platform::entry_info(target, platform::Links::kNoFollow);
               info && info->kind == platform::EntryKind::kFolder) {
      return fail(ErrorCode::kAlreadyExists,
                  "A folder named \"{}\" already exists at the destination", file.name);
    }
    // Replace: the existing file is replaced only when the download is complete.
  }
  ASSIGN_OR_RETURN(fs::path downloaded, network::download_to_temp(source, file.path));
  const TemporaryFile temp{downloaded};
  RETURN_IF_ERROR(place_download(downloaded, target));
  return FileTransferOutcome{true, insert_copied_file_to_db(db, target), std::nullopt};
}

// The replaced file's row goes and the new one is written from the entry read back.
std::optional<int64_t> record_at_destination(const persistence::Database& db, int64_t source_id,
                                             const network::RemoteEntry& entry, bool replaced) {
  if (replaced) (void)persistence::delete_file_at_path(db, source_id, entry.path);
  return record_network_file(db, source_id, entry);
}

Result<FileTransferOutcome> copy_into_network(
    const persistence::Database& db, const network::ConnectorRegistry& registry,
    const FileRecord& file, const Destination::Network& destination, bool file_on_network,
    const ConflictResolutions& resolutions, std::vector<models::FileConflict>& conflicts) {
  std::optional<network::ResolvedNetworkSource> origin;
  if (file_on_network) {
    ASSIGN_OR_RETURN(origin, network::resolve_network_source(db, registry, file.source_id));
  }
  const auto target_id = static_cast<int64_t>(destination.source_id);
  ASSIGN_OR_RETURN(const auto target, network::resolve_network_source(db, registry, target_id));
  ASSIGN_OR_RETURN(const auto decision,
                   resolve_network_destination(db, target, destination.folder_path, file,
                                               resolutions, conflicts));
  if (decision.kind != NetworkDestinationDecision::Kind::kProceed) return FileTransferOutcome{};
  const bool same_source = file_on_network && file.source_id == target_id;
  if (same_source && decision.path == file.path) return FileTransferOutcome{};

  if (same_source && target.capabilities.server_side_copy) {
    RETURN_IF_ERROR(lift(network::with_retry(label::kCopyEntry, [&] {
      return target.connector->copy_entry(target.settings, file.path, decision.path,
                                          decision.replace ? Replace::kYes : Replace::kNo);
    })));
    ASSIGN_OR_RETURN(const auto copied, stat_with_retry(target, decision.path));
    if (!copied) return fail("Server-side copy verification failed");
    return FileTransferOutcome{
        true, record_at_destination(db, target_id, *copied, decision.replace), std::nullopt};
  }

  fs::path local = file.path;
  TemporaryFile temp;
  if (origin) {
    ASSIGN_OR_RETURN(local, network::download_to_temp(*origin, file.path));
    temp.path = local;
  } else if (file.remote_id) {
    ASSIGN_OR_RETURN(const auto account, cloud_source_of(db, file));
    ASSIGN_OR_RETURN(local, cloud::download_cloud_file_to_temp(
                                account.account_id, cloud_file_ref(file, account.provider),
                                file.name, account.provider));
    temp.path = local;
  } else if (!platform::entry_exists(local)) {
    return fail(ErrorCode::kNotFound, "Source file not found: {}", file.path);
  }
  ASSIGN_OR_RETURN(const auto uploaded, upload_file_verified(db, target, local, decision.path));
  return FileTransferOutcome{true, record_at_destination(db, target_id, uploaded, decision.replace),
                             std::nullopt};
}

// A network file uploaded into a cloud folder through a private temporary download. The clash
// is settled before anything is fetched; a replace overwrites the item only with the whole new
// content, and any other upload refuses a name that was taken meanwhile.
Result<FileTransferOutcome> copy_network_to_cloud(const persistence::Database& db,
                                                  const network::ConnectorRegistry& registry,
                                                  const FileRecord& file,
                                                  const Destination::Cloud& cloud,
                                                  const ConflictResolutions& resolutions,
                                                  std::vector<models::FileConflict>& conflicts) {
  ASSIGN_OR_RETURN(const auto source,
                   network::resolve_network_source(db, registry, file.source_id));
  const std::string folder_ref = cloud_folder_ref(cloud);
  ASSIGN_OR_RETURN(const auto existing,
                   probe_cloud_entry(cloud.account_id, folder_ref, file.name, cloud.provider));
  std::string name = file.name;
  bool fail_if_exists = true;
  if (existing) {
    const ConflictResolution* answer = resolution_of(resolutions, file.path);
    if (answer == nullptr) {
      conflicts.push_back(
          {.source_path = file.path,
           .destination_path = fmt::format("cloud:{}/{}", cloud.folder_path, file.name),
           .source_size = file.size,
           .source_modified = file.modified_at.value_or(0),
           .destination_size = existing->size.value_or(0),
           .destination_modified = existing->modified.value_or(0),
           .is_folder = false,
           .can_replace = true});
      return FileTransferOutcome{};
    }
    switch (*answer) {
      case ConflictResolution::kSkip:
        return FileTransferOutcome{};
      case ConflictResolution::kReplace:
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
  ASSIGN_OR_RETURN(fs::path downloaded, network::download_to_temp(source, file.path));
  const TemporaryFile temp{downloaded};
  ASSIGN_OR_RETURN(const auto uploaded,
                   cloud::upload_file_to_cloud(cloud.provider, downloaded, cloud.account_id,
                                               folder_ref, name, fail_if_exists));
  return FileTransferOutcome{
      true, record_uploaded_cloud_file(db, cloud.account_id, cloud.provider, uploaded),
      std::nullopt};
}

}  // namespace

Result<network::RemoteEntry> upload_file_verified(const persistence::Database& db,
                                                  const network::ResolvedNetworkSource& source,
                                                  const fs::path& local_file,
                                                  std::string_view remote_path) {
  const store::NetworkStore destination(source, &db);
  ASSIGN_OR_RETURN(const store::Entry written,
                   destination.upload(local_file, {store::parent_path(remote_path)},
                                      store::base_name(remote_path), store::Replace::kYes));
  return network::RemoteEntry{.size = written.size,
                              .modified = written.modified,
                              .path = written.path,
                              .name = written.name,
                              .is_dir = written.is_folder};
}

network::NetworkStatus move_entry_verified(const network::ResolvedNetworkSource& source,
                                           std::string_view from, std::string_view to,
                                           std::string_view label, Replace replace) {
  return network::with_retry_verified(
      label, [&] { return source.connector->move_entry(source.settings, from, to, replace); },
      [&] { return moved(source, from, to, [](const network::RemoteEntry&) { return true; }); });
}

Result<NetworkRenameOutcome> rename_verified(const persistence::Database& db,
                                             const network::ConnectorRegistry& registry,
                                             const FileRecord& file, std::string_view new_name) {
  ASSIGN_OR_RETURN(const auto source,
                   network::resolve_network_source(db, registry, file.source_id));
  const auto slash = file.path.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : file.path.substr(0, slash);
  const std::string new_path = join_remote_path(parent, new_name);
  using Kind = NetworkRenameOutcome::Kind;
  if (new_path == file.path) return NetworkRenameOutcome{Kind::kRenamed, new_path};
  ASSIGN_OR_RETURN(const auto taken, stat_with_retry(source, new_path));
  if (taken) return NetworkRenameOutcome{Kind::kDestinationExists, new_path};
  RETURN_IF_ERROR(lift(network::with_retry_verified(
      label::kRename,
      [&] { return source.connector->rename(source.settings, file.path, new_name); },
      [&] {
        return moved(source, file.path, new_path, [](const network::RemoteEntry&) { return true; });
      })));
  ASSIGN_OR_RETURN(const auto renamed, stat_with_retry(source, new_path));
  if (!renamed) return fail("Rename verification failed");
  const std::string name = remote_name_of(renamed->path);
  (void)persistence::update_network_file_row(
      db, file.id, name, persistence::extension_of(name), renamed->path,
      persistence::parent_path_of(renamed->path), renamed->size, renamed->modified);
  return NetworkRenameOutcome{Kind::kRenamed, new_path};
}

Result<NetworkDestinationDecision> resolve_network_destination(
    const persistence::Database& db, const network::ResolvedNetworkSource& destination,
    std::string_view folder_path, const FileRecord& file, const ConflictResolutions& resolutions,
    std::vector<models::FileConflict>& conflicts) {
  using Kind = NetworkDestinationDecision::Kind;
  const std::string path = join_remote_path(folder_path, file.name);
  ASSIGN_OR_RETURN(const auto existing, stat_with_retry(destination, path));
  if (!existing) return NetworkDestinationDecision{Kind::kProceed, path, false};
  const ConflictResolution* answer = resolution_of(resolutions, file.path);
  const auto keep_both = [&]() -> Result<NetworkDestinationDecision> {
    ASSIGN_OR_RETURN(const std::string name,
                     find_unused_network_name(db, destination, folder_path, file.name));
    return NetworkDestinationDecision{Kind::kProceed, join_remote_path(folder_path, name), false};
  };
  if (answer != nullptr && *answer == ConflictResolution::kKeepBoth) return keep_both();
  if (answer != nullptr && *answer == ConflictResolution::kSkip) {
    return NetworkDestinationDecision{Kind::kSkip, {}, false};
  }
  if (existing->is_dir) {
    return fail(ErrorCode::kAlreadyExists,
                "A folder named \"{}\" already exists at the destination", file.name);
  }
  if (answer != nullptr) return NetworkDestinationDecision{Kind::kProceed, path, true};
  conflicts.push_back({.source_path = file.path,
                       .destination_path = "network:" + path,
                       .source_size = file.size,
                       .source_modified = file.modified_at.value_or(0),
                       .destination_size = existing->size.value_or(0),
                       .destination_modified = existing->modified.value_or(0),
                       .is_folder = false,
                       .can_replace = path != file.path});
  return NetworkDestinationDecision{Kind::kConflictRecorded, {}, false};
}

Result<std::string> find_unused_network_name(const persistence::Database& db,
                                             const network::ResolvedNetworkSource& destination,
                                             std::string_view folder_path, std::string_view name) {
  KeepBothCandidates candidates = file_name_candidates(name, kKeepBothLimit);
  while (auto candidate = candidates.next()) {
    const std::string path = join_remote_path(folder_path, *candidate);
    if (auto known = persistence::file_row_exists(db, destination.source_id, path);
        known && *known) {
      continue;
    }
    ASSIGN_OR_RETURN(const auto existing, stat_with_retry(destination, path));
    if (!existing) return *candidate;
  }
  return fail(ErrorCode::kAlreadyExists,
              "Could not find an unused name for '{}' at the destination", name);
}

Result<FileTransferOutcome> copy_network_file(const persistence::Database& db,
                                              const network::ConnectorRegistry& registry,
                                              const FileRecord& file,
                                              const Destination& destination,
                                              const ConflictResolutions& resolutions,
                                              std::vector<models::FileConflict>& conflicts) {
  ASSIGN_OR_RETURN(const bool file_on_network, persistence::is_network_source(db, file.source_id));
  if (const auto* network = std::get_if<Destination::Network>(&destination.value)) {
    return copy_into_network(db, registry, file, *network, file_on_network, resolutions, conflicts);
  }
  if (!file_on_network) {
    return fail(ErrorCode::kInternal,
                "Internal error: non-network operation routed to network ops");
  }
  if (const auto* local = std::get_if<Destination::Local>(&destination.value)) {
    return copy_network_to_local(db, registry, file, local->path, resolutions, conflicts);
  }
  return copy_network_to_cloud(db, registry, file, std::get<Destination::Cloud>(destination.value),
                               resolutions, conflicts);
}

Result<FileTransferOutcome> move_network_file(const persistence::Database& db,
                                              const network::ConnectorRegistry& registry,
                                              const FileRecord& file, std::string_view folder_path,
                                              const ConflictResolutions& resolutions,
                                              std::vector<models::FileConflict>& conflicts) {
  ASSIGN_OR_RETURN(const auto source,
                   network::resolve_network_source(db, registry, file.source_id));
  ASSIGN_OR_RETURN(const auto decision, resolve_network_destination(db, source, folder_path, file,
                                                                    resolutions, conflicts));
  if (decision.kind != NetworkDestinationDecision::Kind::kProceed) return FileTransferOutcome{};
  if (decision.path == file.path) return FileTransferOutcome{};
  // The server replaces the file there in the same request as the move.
  RETURN_IF_ERROR(lift(move_entry_verified(source, file.path, decision.path, label::kMoveEntry,
                                           decision.replace ? Replace::kYes : Replace::kNo)));
  ASSIGN_OR_RETURN(const auto arrived, stat_with_retry(source, decision.path));
  if (!arrived) return fail("Move verification failed");
  if (decision.replace) (void)persistence::delete_file_at_path(db, file.source_id, decision.path);
  const std::string name = remote_name_of(arrived->path);
  (void)persistence::update_network_file_row(
      db, file.id, name, persistence::extension_of(name), arrived->path,
      persistence::parent_path_of(arrived->path), arrived->size, arrived->modified);
  return FileTransferOutcome{true, file.id, std::nullopt};
}

Result<FileTransferOutcome> move_file_through_copy(const persistence::Database& db,
                                                   const network::ConnectorRegistry& registry,
                                                   const FileRecord& file,
                                                   const Destination& destination,
                                                   const ConflictResolutions& resolutions,
                                                   std::vector<models::FileConflict>& conflicts) {
  ASSIGN_OR_RETURN(const auto copied,
                   copy_network_file(db, registry, file, destination, resolutions, conflicts));
  if (!copied.transferred) return copied;
  ASSIGN_OR_RETURN(const bool file_on_network, persistence::is_network_source(db, file.source_id));
  if (file_on_network) {
    ASSIGN_OR_RETURN(const auto source,
                     network::resolve_network_source(db, registry, file.source_id));
    RETURN_IF_ERROR(delete_remote(source, file.path));
  } else if (file.remote_id) {
    ASSIGN_OR_RETURN(const auto account, cloud_source_of(db, file));
    RETURN_IF_ERROR(delete_cloud_file(account, file));
  } else if (auto removed = platform::remove_file(file.path); !removed) {
    return fail(removed.error().code(), "Failed to remove source file: {}",
                removed.error().message());
  }
  (void)persistence::delete_file_rows(db, {file.id});
  return copied;
}

std::string remote_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<int64_t> record_network_file(const persistence::Database& db, int64_t source_id,
                                           const network::RemoteEntry& entry) {
  const std::string name = entry.name.empty() ? remote_name_of(entry.path) : entry.name;
  auto id = persistence::upsert_cloud_file_row(
      db, source_id, entry.path, name, persistence::extension_of(name),
      static_cast<int64_t>(entry.size.value_or(0)), entry.modified.value_or(0), entry.path,
      std::nullopt, persistence::parent_path_of(entry.path));
  if (!id) {
    spdlog::warn("insert_cloud_file: {}", id.error().message());
    return std::nullopt;
  }
  return *id;
}

}  // namespace kendrivel::operations
