#include "commands/file_operations.h"

#include <algorithm>
#include <charconv>

#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "persistence/operation_writers.h"
#include "persistence/paths.h"
#include "persistence/rename_presets.h"
#include "persistence/source_resolution.h"
#include "platform/file_system.h"

namespace kendrivel::commands {

namespace {

constexpr std::string_view kVirtualRootPrefix = "/cloud-source/";
constexpr size_t kMessagesNamed = 3;

std::string with_forward_slashes(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// A root separator with nothing but separators after it: the whole volume.
bool is_volume_root(std::string_view path) {
  return !path.empty() && path.find_first_not_of("/\\") == std::string_view::npos;
}

struct FoundSource {
  std::string name;
  int64_t id = 0;
};

std::optional<FoundSource> remote_root(const persistence::Database& db, int64_t source_id,
                                       const std::optional<std::string>& folder_id,
                                       std::string_view path) {
  auto found = persistence::remote_source_rooted_at(db, source_id, folder_id, path);
  if (!found) return std::nullopt;
  return FoundSource{found->name, found->id};
}

std::string failure_text(const models::DeleteFolderResult& outcome) {
  using R = models::DeleteFolderResult;
  if (std::holds_alternative<R::NotFound>(outcome.value)) return "Folder not found";
  if (std::holds_alternative<R::NotADirectory>(outcome.value)) return "Not a folder";
  if (const auto* root = std::get_if<R::SourceRoot>(&outcome.value)) return root->message;
  return std::get<R::Error>(outcome.value).message;
}

}  // namespace

std::optional<int64_t> cloud_source_root_id(std::string_view folder_path) {
  std::string path = with_forward_slashes(folder_path);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.starts_with(kVirtualRootPrefix) || path.size() == kVirtualRootPrefix.size()) {
    return std::nullopt;
  }
  std::string_view digits = std::string_view(path).substr(kVirtualRootPrefix.size());
  if (digits.front() == '+') digits.remove_prefix(1);
  int64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return id;
}

std::optional<models::SourceRootRefusal> refuse_source_root(const persistence::Database& db,
                                                            const SourceRootTarget& target,
                                                            std::string_view verb) {
  std::optional<FoundSource> source;
  std::string shown_path;
  if (const auto* local = std::get_if<SourceRootTarget::Local>(&target.value)) {
    shown_path = local->path;
    if (auto id = cloud_source_root_id(local->path)) {
      source = remote_root(db, *id, std::nullopt, local->path);
    } else if (auto match = persistence::resolve_local_path(db, local->path,
                                                            persistence::PathMatchMode::kExact)) {
      source = FoundSource{match->name, match->id};
    }
  } else {
    const auto& remote = std::get<SourceRootTarget::Remote>(target.value);
    shown_path = remote.folder_path;
    if (auto id = cloud_source_root_id(remote.folder_path)) {
      source = remote_root(db, *id, std::nullopt, remote.folder_path);
    }
    if (!source) source = remote_root(db, remote.source_id, remote.folder_id, remote.folder_path);
  }
  if (!source) return std::nullopt;
  spdlog::warn("{}: refused — {} is the root of source {} (\"{}\")", verb, shown_path, source->id,
               source->name);
  return models::SourceRootRefusal{
      source->name,
      fmt::format("\"{}\" is one of your Sources. Kendrivel won't {} it — to stop using it, remove "
                  "it under Sources.",
                  source->name, verb)};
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
    const std::string path = with_forward_slashes(folder_path);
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

std::string join_virtual_path(std::string_view folder_path, std::string_view new_name) {
  while (!folder_path.empty() && folder_path.back() == '/') folder_path.remove_suffix(1);
  const std::string parent = persistence::parent_path_of(folder_path);
  return parent == "/" ? fmt::format("/{}", new_name) : fmt::format("{}/{}", parent, new_name);
}

Result<std::string> load_rename_presets(const persistence::Database& db) {
  auto presets = persistence::read_rename_presets(db);
  if (!presets) return fail("Failed to load presets: {}", presets.error().message());
  return std::move(*presets);
}

Status store_rename_presets(std::string_view presets, const persistence::Database& db) {
  auto stored = persistence::write_rename_presets(db, presets);
  if (!stored) return fail("Failed to save presets: {}", stored.error().message());
  return {};
}

Result<std::vector<persistence::FileIdPath>> lookup_file_ids_by_paths(
    const std::vector<std::string>& paths, const persistence::Database& db) {
  if (paths.empty()) return std::vector<persistence::FileIdPath>();
  auto rows = persistence::file_ids_for_paths(db, paths);
  if (!rows) return fail("Failed to look up file IDs: {}", rows.error().message());
  return std::move(*rows);
}

}  // namespace kendrivel::commands
