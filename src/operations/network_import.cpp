/*
 * Uploads a list of local paths into one remote folder, one path after another under the lock.
 * Each path is checked for a usable name, joined to the folder and sent either as a tree through
 * upload_folder_tree or as a single file through upload_file_verified. A path that fails is noted
 * and the rest go on; the counts of uploads and failures then decide both the reply and the last
 * progress event.
 */
#include "operations/network_import.h"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "network/network_source.h"
#include "network/retry.h"
#include "operations/network_files.h"
#include "operations/network_folders.h"
#include "operations/network_ops.h"
#include "operations/progress.h"
#include "persistence/operation_writers.h"
#include "platform/file_system.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
using models::FailedItem;
using models::OperationResult;

// Each given path counts one, and a folder adds its entries: a file plus a folder with 5 entries
// make 1 + 1 + 5 = 7. A path that cannot be read still counts one.
uint64_t progress_total(const std::vector<std::string>& paths) {
  uint64_t total = 0;
  for (const std::string& path : paths) {
    auto info = platform::entry_info(path, platform::Links::kFollow);
    total += 1;
    if (info && info->kind == platform::EntryKind::kFolder) total += count_entries_recursive(path);
  }
  return total;
}

// The last component of a path, or nullopt for a root or a path ending in "..".
std::optional<std::string> item_name(const std::string& path) {
  // Normalising comes first so that "/a/b/.." becomes "/a/", whose file name is empty, and is
  // refused. A lone ".." or "." survives it and needs its own test.
  const fs::path name = fs::path(path).lexically_normal().filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name.string();
}

}  // namespace

Result<OperationResult> import_external_files_to_network(
    const std::vector<std::string>& source_paths, int64_t source_id, const std::string& folder_path,
    EventSink& events, const persistence::Database& db, const network::ConnectorRegistry& registry,
    const LockManager& lock) {
  auto permit = lock.acquire();
  // Nothing to import is a success of 0, answered before the source is resolved and without any
  // progress event.
  if (source_paths.empty()) return OperationResult{OperationResult::Success{0, {}}};
  ASSIGN_OR_RETURN(const auto source, network::resolve_network_source(db, registry, source_id));
  ProgressReporter reporter{events, new_operation_id(), progress_total(source_paths), 0,
                            OperationKind::kCopy};
  emit_operation_progress(reporter, OperationStatus::kInProgress);
  // Shared by both routes, so files inside a tree and single files advance the same reporter. It
  // refers to the local reporter and must not outlive this call.
  const FileDone file_done = [&](const std::string& name) { reporter.advance(name); };

  std::vector<FailedItem> failed;
  uint64_t uploaded = 0;
  for (const std::string& path : source_paths) {
    const auto name = item_name(path);
    if (!name) {
      failed.push_back({path, "Unsupported file name"});
      continue;
    }
    const std::string target = join_remote_path(folder_path, *name);
    // Links are followed, so a given link to a folder is uploaded as a folder.
    auto info = platform::entry_info(path, platform::Links::kFollow);
    if (info && info->kind == platform::EntryKind::kFolder) {
      auto existing = network::with_retry(network::retry_label::kStat, [&] {
        return source.connector->stat(source.settings, target);
      });
      // A failed query must not pass for "not there", so the path is given up instead of uploading
      // on a guess.
      if (!existing) {
        failed.push_back({path, existing.error().message()});
        continue;
      }
      // The last argument is true when nothing stands at the target. A tree that fails is one
      // failed item, and adds nothing to the uploaded count.
      auto files = upload_folder_tree(file_done, path, target, db, source, !existing->has_value());
      if (!files) {
        failed.push_back({path, files.error().message()});
        continue;
      }
      uploaded += *files;
    } else if (info && info->kind == platform::EntryKind::kFile) {
      // Progress moves before the upload starts, so a file whose upload then fails has been
      // counted as well.
      file_done(*name);
      auto written = upload_file_verified(db, source, path, target);
      // The rows wait for a proven upload: on failure the old row at the path stays. On success
      // that row is dropped and a new one is written from the entry the server reported.
      if (!written) {
        failed.push_back({path, written.error().message()});
        continue;
      }
      (void)persistence::delete_file_at_path(db, source_id, written->path);
      (void)record_network_file(db, source_id, *written);
      ++uploaded;
    } else {
      failed.push_back({path, "File not found"});
    }
  }

  if (failed.empty()) {
    emit_operation_progress(reporter, OperationStatus::kCompleted);
    return OperationResult{OperationResult::Success{uploaded, {}}};
  }
  // One uploaded file is enough for a completed operation: of three files with one failure the
  // reply is PartialSuccess with 2 and the failed item.
  if (uploaded > 0) {
    emit_operation_progress(reporter, OperationStatus::kCompleted);
    return OperationResult{OperationResult::PartialSuccess{uploaded, std::move(failed), {}}};
  }
  // A single failure is told in its own words. Three failures give "Failed to import 3 files: "
  // and the first one's text.
  std::string message = failed.size() == 1 ? failed.front().error
                                           : fmt::format("Failed to import {} files: {}",
                                                         failed.size(), failed.front().error);
  emit_operation_progress(reporter, OperationStatus::kFailed, std::nullopt, message);
  return OperationResult{OperationResult::Error{std::move(message)}};
}

}  // namespace kendrivel::operations
