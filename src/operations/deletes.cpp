#include "operations/deletes.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "cloud/cloud_items.h"
#include "models/event_names.h"
#include "models/event_payloads.h"
#include "network/network_source.h"
#include "network/retry.h"
#include "operations/local_files.h"
#include "operations/locked_run.h"
#include "operations/network_ops.h"
#include "operations/path_text.h"
#include "operations/progress.h"
#include "operations/source_roots.h"
#include "persistence/files.h"
#include "persistence/operation_writers.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "util/expected_macros.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::operations {

namespace {

using models::FailedItem;
using models::OperationResult;

constexpr const char* kNetworkDeletesNotAvailable = "Deleting network files is not available yet";
constexpr size_t kMessagesNamed = 3;

struct LocalFile {
  std::string path;
  int64_t id = 0;
};

struct CloudFile {
  std::string remote_id;
  std::string name;
  int64_t id = 0;
};
using CloudAccountKey = std::pair<std::string, models::CloudProvider>;  // account id, provider

// What one run sorted out before anything is deleted.
struct SortedFiles {
  std::vector<LocalFile> local;
  std::map<CloudAccountKey, std::vector<CloudFile>> cloud;
  std::map<int64_t, std::pair<int64_t, std::string>> folder_keeping;  // id -> (source, path)
  std::vector<FailedItem> failed;
  // Files of network sources by source id, in request order.
  std::map<int64_t, std::vector<LocalFile>> network;
};

Result<SortedFiles> sort_files(const std::vector<int64_t>& file_ids,
                               const persistence::Database& db, bool network_reachable) {
  SortedFiles sorted;
  std::map<int64_t, bool> network_sources;  // source id -> is a network source
  for (int64_t id : file_ids) {
    auto file = persistence::get_file_by_id(db, id);
    if (!file) {
      sorted.failed.push_back({fmt::format("file_id:{}", id),
                               fmt::format("File not found: {}", file.error().message())});
      continue;
    }
    if (!file->remote_id) sorted.folder_keeping[id] = {file->source_id, file->path};
    if (file->archive_id) {
      sorted.failed.push_back({file->path, "Cannot delete files from archives"});
      continue;
    }
    auto known = network_sources.find(file->source_id);
    if (known == network_sources.end()) {
      auto network = persistence::is_network_source(db, file->source_id);
      if (!network && network.error().code() != ErrorCode::kNotFound)
        return std::unexpected(network.error());
      known = network_sources.emplace(file->source_id, network && *network).first;
    }
    if (known->second) {
      if (network_reachable) {
        sorted.network[file->source_id].push_back({file->path, id});
      } else {
        sorted.failed.push_back({file->path, kNetworkDeletesNotAvailable});
      }
      continue;
    }
    if (file->remote_id) {
      auto cloud = persistence::query_cloud_source_info(db, file->source_id);
      if (!cloud && cloud.error().code() != ErrorCode::kNotFound) {
        return std::unexpected(cloud.error().context("Failed to get cloud source info"));
      }
      if (!cloud) {
        sorted.failed.push_back({file->path, "Cloud source not found for file"});
      } else {
        sorted.cloud[{cloud->account_id, cloud->provider}].push_back(
            {*file->remote_id, file->name, id});
      }
      continue;
    }
    if (!platform::entry_info(file->path, platform::Links::kNoFollow)) {
      sorted.failed.push_back({file->path, "File not found on disk"});
      continue;
    }
    sorted.local.push_back({file->path, id});
  }
  return sorted;
}

std::optional<std::string> shown_name(const std::string& path) {
  auto name = std::filesystem::path(path).filename().native();
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

// Deletes the files of each network source on its server; a missing file counts as deleted.
void delete_network_files(const SortedFiles& sorted, const persistence::Database& db,
                          const network::ConnectorRegistry& registry, ProgressReporter& reporter,
                          std::vector<int64_t>& deleted, std::vector<FailedItem>& failed) {
  for (const auto& [source_id, files] : sorted.network) {
    auto source = network::resolve_network_source(db, registry, source_id);
    for (const auto& file : files) {
      if (!source) {
        failed.push_back({file.path, source.error().message()});
        continue;
      }
      auto removed = network::delete_with_retry(*source->connector, source->settings, file.path);
      if (!removed) {
        failed.push_back({file.path, removed.error().message()});
        continue;
      }
      ++reporter.current;
      emit_operation_progress(reporter, OperationStatus::kInProgress, shown_name(file.path));
      deleted.push_back(file.id);
    }
  }
}

Result<OperationResult> delete_files_locked(const std::vector<int64_t>& file_ids, EventSink& events,
                                            const persistence::Database& db, TaskRunner& runner,
                                            const network::ConnectorRegistry* registry) {
  if (file_ids.empty()) return OperationResult{OperationResult::Success{0, {}}};
  ProgressReporter reporter{events, new_operation_id(), file_ids.size(), 0, OperationKind::kDelete};
  emit_operation_progress(reporter, OperationStatus::kInProgress);
  ASSIGN_OR_RETURN(auto sorted, sort_files(file_ids, db, registry != nullptr));

  std::vector<std::filesystem::path> paths;
  paths.reserve(sorted.local.size());
  for (const auto& file : sorted.local) paths.emplace_back(file.path);
  const std::vector<Status> trashed = move_all_to_trash(runner, paths);
  std::vector<int64_t> deleted;
  for (size_t i = 0; i < sorted.local.size(); ++i) {
    const auto& file = sorted.local[i];
    ++reporter.current;
    emit_operation_progress(reporter, OperationStatus::kInProgress, shown_name(file.path));
    if (trashed[i]) {
      deleted.push_back(file.id);
    } else {
      sorted.failed.push_back({lossy_utf8(file.path), trashed[i].error().message()});
    }
  }

  for (const auto& [account, files] : sorted.cloud) {
    std::vector<std::string> references;
    for (const auto& file : files) references.push_back(file.remote_id);
    // One failure fails the whole group, the entries deleted before it included: their rows
    // stay, and the next synchronisation removes those that are gone.
    if (auto removed = cloud::delete_cloud_items(account.second, account.first, references);
        !removed) {
      for (const auto& file : files)
        sorted.failed.push_back({file.name, removed.error().message()});
      continue;
    }
    for (const auto& file : files) {
      ++reporter.current;
      emit_operation_progress(reporter, OperationStatus::kInProgress, file.name);
      deleted.push_back(file.id);
    }
  }

  if (registry != nullptr) {
    delete_network_files(sorted, db, *registry, reporter, deleted, sorted.failed);
  }
  RETURN_IF_ERROR(persistence::delete_files_from_index(db, deleted));
  // Each emptied folder once: many files deleted from one folder leave it to be kept only once.
  std::set<std::pair<int64_t, std::filesystem::path>> kept_folders;
  for (int64_t id : deleted) {
    auto kept = sorted.folder_keeping.find(id);
    if (kept == sorted.folder_keeping.end()) continue;
    const auto& [source_id, path] = kept->second;
    if (kept_folders.emplace(source_id, std::filesystem::path(path).parent_path()).second) {
      persistence::ensure_folder_row(db, source_id, path);
    }
  }

  for (const auto& [account, files] : sorted.cloud) {
    events.emit(models::kCloudFilesChangedEvent, Json(models::CloudFilesChanged{account.first}));
  }

  auto& failed = sorted.failed;
  if (failed.empty()) {
    emit_operation_progress(reporter, OperationStatus::kCompleted);
    return OperationResult{OperationResult::Success{deleted.size(), {}}};
  }
  if (!deleted.empty()) {
    emit_operation_progress(reporter, OperationStatus::kCompleted);
    return OperationResult{OperationResult::PartialSuccess{deleted.size(), std::move(failed), {}}};
  }
  std::string message = failed.size() == 1
                            ? failed.front().error
                            : fmt::format("Failed to delete {} files", failed.size());
  emit_operation_progress(reporter, OperationStatus::kFailed, std::nullopt, message);
  return OperationResult{OperationResult::Error{std::move(message)}};
}

// A root separator with nothing but separators after it: the whole volume.
bool is_volume_root(std::string_view path) {
  return !path.empty() && path.find_first_not_of("/\\") == std::string_view::npos;
}

std::string failure_text(const models::DeleteFolderResult& outcome) {
  using R = models::DeleteFolderResult;
  if (std::holds_alternative<R::NotFound>(outcome.value)) return "Folder not found";
  if (std::holds_alternative<R::NotADirectory>(outcome.value)) return "Not a folder";
  if (const auto* root = std::get_if<R::SourceRoot>(&outcome.value)) return root->message;
  return std::get<R::Error>(outcome.value).message;
}

models::DeleteFolderResult delete_one_folder(const std::string& folder_path,
                                             const persistence::Database& db, TaskRunner& runner) {
  return delete_local_folder(
      folder_path, db, [&runner](const std::string& path) { return trash_folder(runner, path); });
}

}  // namespace

Result<OperationResult> delete_files(const std::vector<int64_t>& file_ids, EventSink& events,
                                     const persistence::Database& db, const LockManager& lock,
                                     TaskRunner& runner,
                                     const network::ConnectorRegistry* registry) {
  const auto affected = collect_affected_sources(db, file_ids, {});
  return run_locked(lock, events, db, affected,
                    [&] { return delete_files_locked(file_ids, events, db, runner, registry); });
}

models::DeleteFolderResult delete_folder(const std::string& folder_path, EventSink& events,
                                         const persistence::Database& db, const LockManager& lock,
                                         TaskRunner& runner) {
  const std::vector<std::string> paths{folder_path};
  const auto affected = collect_affected_sources(db, {}, paths);
  return run_locked(lock, events, db, affected,
                    [&] { return delete_one_folder(folder_path, db, runner); });
}

OperationResult delete_folders(const std::vector<std::string>& folder_paths, EventSink& events,
                               const persistence::Database& db, const LockManager& lock,
                               TaskRunner& runner) {
  const auto affected = collect_affected_sources(db, {}, folder_paths);
  return run_locked(lock, events, db, affected, [&] {
    std::vector<std::pair<std::string, models::DeleteFolderResult>> outcomes;
    for (const auto& path : folder_paths)
      outcomes.emplace_back(path, delete_one_folder(path, db, runner));
    return summarize_folder_deletes(outcomes);
  });
}

models::DeleteFolderResult delete_local_folder(const std::string& folder_path,
                                               const persistence::Database& db,
                                               const FolderDeleter& deleter) {
  using R = models::DeleteFolderResult;
  if (auto refusal = refuse_source_root(db, {SourceRootTarget::Local{folder_path}}, "delete")) {
    return {R::SourceRoot{std::move(*refusal)}};
  }
  if (is_volume_root(folder_path)) {
    spdlog::warn("delete: refused — {} is a whole volume's root", folder_path);
    return {R::Error{"That is a whole drive, not a folder Kendrivel can delete."}};
  }
  auto info = platform::entry_info(folder_path, platform::Links::kFollow);
  if (!info) return {R::NotFound{}};
  if (info->kind != platform::EntryKind::kFolder) return {R::NotADirectory{}};
  if (auto deleted = deleter(folder_path); !deleted) return {R::Error{deleted.error().message()}};
  if (auto source =
          persistence::resolve_local_path(db, folder_path, persistence::PathMatchMode::kWithin)) {
    // The folder is gone from the disk; rows left behind go with the next refresh.
    const std::string path = to_forward_slashes(folder_path);
    (void)persistence::delete_folder_subtree(db, source->id, path);
    (void)persistence::delete_subtree_rows(db, source->id, path);
  }
  return {R::Success{}};
}

models::OperationResult summarize_folder_deletes(
    const std::vector<std::pair<std::string, models::DeleteFolderResult>>& outcomes) {
  using R = models::OperationResult;
  uint64_t deleted = 0;
  std::vector<models::FailedItem> failed;
  for (const auto& [path, outcome] : outcomes) {
    if (std::holds_alternative<models::DeleteFolderResult::Success>(outcome.value)) {
      ++deleted;
    } else {
      failed.push_back({path, failure_text(outcome)});
    }
  }
  if (failed.empty()) return {R::Success{deleted, {}}};
  if (deleted > 0) return {R::PartialSuccess{deleted, std::move(failed), {}}};
  std::vector<std::string> distinct;
  for (const auto& item : failed) {
    if (std::find(distinct.begin(), distinct.end(), item.error) == distinct.end()) {
      distinct.push_back(item.error);
    }
  }
  const size_t named = std::min(distinct.size(), kMessagesNamed);
  std::string message =
      fmt::format("{}", fmt::join(distinct.begin(), distinct.begin() + named, "; "));
  if (distinct.size() > kMessagesNamed) {
    message = fmt::format("{}; and {} more", message, distinct.size() - kMessagesNamed);
  }
  return {R::Error{std::move(message)}};
}

}  // namespace kendrivel::operations
