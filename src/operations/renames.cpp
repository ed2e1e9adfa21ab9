#include "operations/renames.h"

#include <filesystem>
#include <type_traits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cloud/cloud_items.h"
#include "network/retry.h"
#include "operations/cloud_files.h"
#include "operations/local_files.h"
#include "operations/network_files.h"
#include "operations/path_text.h"
#include "operations/remote_access.h"
#include "operations/source_roots.h"
#include "persistence/files.h"
#include "persistence/operation_writers.h"
#include "persistence/paths.h"
#include "persistence/row_writers.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "util/expected_macros.h"
#include "util/utf8.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
using models::RenameResult;

constexpr const char* kNetworkRenameNotAvailable =
    "Renaming on network sources is not available yet";

// False for a source that does not exist; a failed read is the command's failure.
Result<bool> is_network(const persistence::Database& db, int64_t source_id) {
  auto network = persistence::is_network_source(db, source_id);
  if (network) return *network;
  if (network.error().code() == ErrorCode::kNotFound) return false;
  return std::unexpected(network.error());
}

// A failed catalogue write as "Failed to update database: <cause>".
template <typename T>
Result<T> db_update_error(Result<T> written) {
  if (!written) return std::unexpected(written.error().context("Failed to update database"));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*written);
  }
}

// The path with its last component replaced by the name; "/" separators throughout.
std::string sibling_path(std::string_view path, std::string_view new_name) {
  const size_t slash = path.find_last_of("/\\");
  const std::string_view parent =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  return to_forward_slashes(fmt::format("{}{}", parent, new_name));
}

Result<RenameResult> rename_local_file(const persistence::FileRecord& file,
                                       const std::string& new_name,
                                       const persistence::Database& db) {
  if (!platform::entry_info(file.path, platform::Links::kFollow)) {
    return RenameResult{RenameResult::Error{fmt::format("File not found: {}", file.path)}};
  }
  const std::string new_path = sibling_path(file.path, new_name);
  if (platform::entry_exists(new_path)) return RenameResult{RenameResult::Conflict{new_path}};
  if (auto renamed = rename_local_entry(file.path, new_name); !renamed) {
    return RenameResult{RenameResult::Error{renamed.error().message()}};
  }
  const std::string name = persistence::final_component(new_path).value_or(new_name);
  auto updated = db_update_error(
      persistence::rename_file_row(db, file.id, new_name, persistence::extension_of(name), new_path,
                                   persistence::parent_path_of(new_path)));
  if (!updated) return std::unexpected(updated.error());
  return RenameResult{RenameResult::Success{new_path}};
}

// The provider renames the item first; the catalogue path follows from the row's own path.
Result<RenameResult> rename_cloud_file(const persistence::FileRecord& file,
                                       const std::string& new_name,
                                       const persistence::Database& db) {
  ASSIGN_OR_RETURN(auto cloud, cloud_source_of(db, file.source_id));
  if (auto renamed = cloud::rename_cloud_item(cloud.provider, cloud.account_id,
                                              cloud_file_ref(file, cloud.provider), new_name);
      !renamed) {
    return RenameResult{RenameResult::Error{renamed.error().message()}};
  }
  const std::string new_path = sibling_path(file.path, new_name);
  const std::string name = persistence::final_component(new_path).value_or(new_name);
  RETURN_IF_ERROR(db_update_error(
      persistence::rename_file_row(db, file.id, new_name, persistence::extension_of(name), new_path,
                                   persistence::parent_path_of(new_path))));
  return RenameResult{RenameResult::Success{new_path}};
}

// The folder's parent (trailing "/" dropped; "/" at the top) joined with the new name.
std::string renamed_remote_folder_path(std::string_view folder_path, std::string_view new_name) {
  while (folder_path.size() > 1 && folder_path.back() == '/') folder_path.remove_suffix(1);
  const size_t slash = folder_path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return fmt::format("/{}", new_name);
  return fmt::format("{}/{}", folder_path.substr(0, slash), new_name);
}

Result<RenameResult> rename_cloud_folder(const std::string& folder_path,
                                         const std::string& new_name,
                                         const std::string& cloud_folder_id, int64_t source_id,
                                         const persistence::Database& db) {
  ASSIGN_OR_RETURN(auto cloud, cloud_source_of(db, source_id));
  if (auto renamed =
          cloud::rename_cloud_item(cloud.provider, cloud.account_id, cloud_folder_id, new_name);
      !renamed) {
    return RenameResult{RenameResult::Error{renamed.error().message()}};
  }
  const std::string new_path = renamed_remote_folder_path(folder_path, new_name);
  RETURN_IF_ERROR(db_update_error(
      persistence::rename_local_folder_rows(db, folder_path, new_path, source_id, new_name)));
  return RenameResult{RenameResult::Success{new_path}};
}

Result<RenameResult> rename_local_folder(const std::string& folder_path,
                                         const std::string& new_name, int64_t source_id,
                                         const persistence::Database& db) {
  std::string path = to_forward_slashes(folder_path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto info = platform::entry_info(path, platform::Links::kFollow);
  if (!info) return RenameResult{RenameResult::Error{fmt::format("Folder not found: {}", path)}};
  if (info->kind != platform::EntryKind::kFolder) {
    return RenameResult{RenameResult::Error{fmt::format("Not a folder: {}", path)}};
  }
  const std::string target = sibling_path(path, new_name);
  if (platform::entry_exists(target)) return RenameResult{RenameResult::Conflict{target}};
  if (auto renamed = platform::rename_no_replace(path, target); !renamed) {
    return RenameResult{
        RenameResult::Error{fmt::format("Failed to rename folder: {}", renamed.error().message())}};
  }
  const std::string new_path = lossy_utf8(target);
  RETURN_IF_ERROR(db_update_error(
      persistence::rename_local_folder_rows(db, path, new_path, source_id, new_name)));
  return RenameResult{RenameResult::Success{new_path}};
}

RenameResult rename_network_file(const persistence::Database& db,
                                 const network::ConnectorRegistry& registry,
                                 const persistence::FileRecord& file, const std::string& new_name) {
  // A name is one path component: never a way to another folder of the server.
  if (auto valid = validate_file_name(new_name); !valid) {
    return RenameResult{RenameResult::Error{valid.error().message()}};
  }
  auto renamed = rename_verified(db, registry, file, new_name);
  if (!renamed) return RenameResult{RenameResult::Error{renamed.error().message()}};
  if (renamed->kind == NetworkRenameOutcome::Kind::kDestinationExists) {
    return RenameResult{RenameResult::Conflict{renamed->path}};
  }
  return RenameResult{RenameResult::Success{renamed->path}};
}

Result<RenameResult> rename_network_folder(const std::string& folder_path,
                                           const std::string& new_name, int64_t source_id,
                                           const persistence::Database& db,
                                           const network::ConnectorRegistry& registry) {
  auto source = network::resolve_network_source(db, registry, source_id);
  if (!source) return RenameResult{RenameResult::Error{source.error().message()}};
  const auto slash = folder_path.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : folder_path.substr(0, slash);
  const std::string target = join_remote_path(parent, new_name);
  if (target != folder_path) {
    auto existing = network::with_retry(network::retry_label::kStat, [&] {
      return source->connector->stat(source->settings, target);
    });
    if (!existing) return RenameResult{RenameResult::Error{existing.error().message()}};
    if (*existing) {
      return RenameResult{
          RenameResult::Error{fmt::format("An item named \"{}\" already exists", new_name)}};
    }
    auto renamed = network::with_retry_verified(
        "rename_folder",
        [&] { return source->connector->rename(source->settings, folder_path, new_name); },
        [&]() -> Result<bool> {
          auto left = source->connector->stat(source->settings, folder_path);
          if (!left) return std::unexpected(left.error());
          auto arrived = source->connector->stat(source->settings, target);
          if (!arrived) return std::unexpected(arrived.error());
          return !*left && arrived->has_value();
        });
    if (!renamed) return RenameResult{RenameResult::Error{renamed.error().message()}};
  }
  RETURN_IF_ERROR(db_update_error(
      persistence::rename_local_folder_rows(db, folder_path, target, source_id, new_name)));
  return RenameResult{RenameResult::Success{target}};
}

}  // namespace

Result<RenameResult> rename_file(int64_t file_id, const std::string& new_name,
                                 const persistence::Database& db, const LockManager& lock,
                                 const network::ConnectorRegistry* registry) {
  auto permit = lock.acquire();
  ASSIGN_OR_RETURN(auto file, persistence::get_file_by_id(db, file_id), "File not found");
  if (file.archive_id) {
    return RenameResult{RenameResult::Error{"Cannot rename files inside archives"}};
  }
  ASSIGN_OR_RETURN(auto network, is_network(db, file.source_id));
  if (network && registry != nullptr) return rename_network_file(db, *registry, file, new_name);
  if (network) return RenameResult{RenameResult::Error{kNetworkRenameNotAvailable}};
  if (file.remote_id) return rename_cloud_file(file, new_name, db);
  return rename_local_file(file, new_name, db);
}

Result<RenameResult> rename_folder(const std::string& folder_path, const std::string& new_name,
                                   const std::optional<std::string>& cloud_folder_id,
                                   int64_t source_id, const persistence::Database& db,
                                   const LockManager& lock,
                                   const network::ConnectorRegistry* registry) {
  auto permit = lock.acquire();
  ASSIGN_OR_RETURN(auto network, is_network(db, source_id));
  const bool remote = network || cloud_folder_id.has_value();
  const SourceRootTarget target =
      remote ? SourceRootTarget{SourceRootTarget::Remote{source_id, cloud_folder_id, folder_path}}
             : SourceRootTarget{SourceRootTarget::Local{folder_path}};
  if (auto refusal = refuse_source_root(db, target, "rename")) {
    return RenameResult{RenameResult::SourceRoot{std::move(*refusal)}};
  }
  if (auto valid = validate_file_name(new_name); !valid) {
    return RenameResult{RenameResult::Error{valid.error().message()}};
  }
  if (network && registry != nullptr) {
    return rename_network_folder(folder_path, new_name, source_id, db, *registry);
  }
  if (network) return RenameResult{RenameResult::Error{kNetworkRenameNotAvailable}};
  if (cloud_folder_id) {
    return rename_cloud_folder(folder_path, new_name, *cloud_folder_id, source_id, db);
  }
  return rename_local_folder(folder_path, new_name, source_id, db);
}

models::CreateFolderResult create_folder(const std::string& parent_path,
                                         const std::string& folder_name,
                                         const persistence::Database& db, const LockManager& lock) {
  using R = models::CreateFolderResult;
  auto permit = lock.acquire();
  auto parent = platform::entry_info(parent_path, platform::Links::kFollow);
  if (!parent) return {R::Error{fmt::format("Parent folder not found: {}", parent_path)}};
  if (parent->kind != platform::EntryKind::kFolder) {
    return {R::Error{fmt::format("Parent path is not a folder: {}", parent_path)}};
  }
  auto created = create_local_folder(parent_path, folder_name);
  if (!created) {
    if (created.error().code() == ErrorCode::kAlreadyExists) return {R::AlreadyExists{}};
    return {R::Error{created.error().message()}};
  }
  const std::string path = to_forward_slashes(lossy_utf8(created->native()));
  spdlog::info("create_folder: created folder at {}", path);
  auto source = persistence::resolve_local_path(db, path, persistence::PathMatchMode::kWithin);
  if (!source) {
    spdlog::warn("create_folder: no matching source found for path {}", path);
    return {R::Success{path}};
  }
  spdlog::info("create_folder: inserting folder into database for source_id={}", source->id);
  auto inserted = persistence::upsert_folder(db, source->id, path, folder_name);
  if (inserted) {
    spdlog::info("create_folder: insert result: {}", *inserted);
  } else {
    spdlog::error("create_folder: insert failed: {}", inserted.error().message());
  }
  return {R::Success{path}};
}

models::BatchRenameResult rename_batch(const std::vector<RenameInstruction>& renames,
                                       EventSink& events, const persistence::Database& db,
                                       const LockManager& lock,
                                       const network::ConnectorRegistry* registry) {
  const ConnectedRemoteFiles remote(db, registry);
  auto permit = lock.acquire();
  return apply_renames(events, db, &remote, renames);
}

Result<models::BatchRenameResult> undo_rename_batch(const std::string& undo_id, EventSink& events,
                                                    const persistence::Database& db,
                                                    const LockManager& lock,
                                                    const network::ConnectorRegistry* registry) {
  const ConnectedRemoteFiles remote(db, registry);
  auto permit = lock.acquire();
  return undo_batch_rename(events, db, &remote, undo_id);
}

}  // namespace kendrivel::operations
