/*
 * Brings the catalogue back in line with the disk after file operations that were cut short, and
 * clears what transfers left behind. The start-up pass sweeps staging folders, then hands each
 * recorded folder inside a local source to reconcile_folder, which reads the disk, compares it
 * with the rows and feeds the differences to batch_sync_file_changes. The records serve as the
 * to-do list and go only when no folder has failed, so a second interruption starts the work over.
 * Transfer leftovers are a separate pass, in which each pending upload has its own record.
 */
#include "sources/interrupted_operations.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "indexer/copied_folder.h"
#include "indexer/walker.h"
#include "network/network_source.h"
#include "network/retry.h"
#include "persistence/operation_records.h"
#include "persistence/settings.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "platform/hidden.h"
#include "platform/private_temp.h"
#include "sources/file_changes.h"
#include "util/expected_macros.h"

namespace kendrivel::sources {
namespace {

namespace fs = std::filesystem;
using models::FileChangeInput;
using persistence::RecordedFolder;
using persistence::RecordedScope;

// Upper limit for one call: 12,000 changes go out as 5,000, 5,000 and 2,000.
constexpr size_t kChangeBatch = 5000;

// What the disk holds at a recorded folder, in the catalogue's terms.
struct DiskPaths {
  std::set<std::string> files;
  std::set<std::string> folders;  // kEntries: the direct subfolders
};

// Reads the whole tree, root included. The token is a fresh one that nobody else holds, so nothing
// cancels the walk; a failed walk is passed up, because a half-read tree would make existing files
// look deleted.
Result<DiskPaths> read_tree(const std::string& root, bool hidden) {
  DiskPaths disk;
  const indexer::WalkOptions options{{}, hidden};
  auto collect = [&](std::vector<indexer::WalkEntry> chunk) -> Status {
    for (auto& entry : chunk) {
      // Bundles stay out of the files, so reconcile_folder sends no "modified" for them.
      if (!entry.is_bundle) disk.files.insert(std::move(entry.path));
    }
    return {};
  };
  ASSIGN_OR_RETURN(auto walked, indexer::walk_chunked(options, root, indexer::kWalkChunkSize,
                                                      collect, CancellationToken()));
  disk.folders.insert(root);
  for (uint32_t folder = 0; folder < walked.folders.size(); ++folder) {
    disk.folders.insert(walked.folders.path(folder));
  }
  return disk;
}

// Reads one level only: subfolders are noted but not entered. An entry skipped here, being hidden
// while hidden files are not indexed or having no readable details, counts as absent from the
// disk, so a file row it has is reported as deleted.
Result<DiskPaths> read_entries(const std::string& folder, bool hidden) {
  DiskPaths disk;
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return fail("Failed to read directory '{}': {}", folder, ec.message());
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("Failed to read directory '{}': {}", folder, ec.message());
    const std::string path = indexer::to_slash_path(it->path().native());
    if (!hidden && platform::is_hidden_path(path)) continue;
    auto info = platform::entry_info(it->path(), platform::Links::kFollow);
    if (!info) continue;
    if (info->kind == platform::EntryKind::kFolder) {
      disk.folders.insert(path);
    } else if (info->kind == platform::EntryKind::kFile) {
      disk.files.insert(path);
    }
  }
  return disk;
}

// Where the recorded operation made staging folders: in the folder of a file transfer, beside
// a tree copied or moved. Merges stage each file beside its target, in the tree's folders.
fs::path staging_place(const RecordedFolder& recorded) {
  // For a recorded "/p/docs" this gives "/p/docs" itself with kEntries, and "/p" with kTree.
  const fs::path folder(recorded.path);
  return recorded.scope == RecordedScope::kEntries ? folder : folder.parent_path();
}

// Brings the source's rows at the folder to what the disk holds there.
Status reconcile_folder(const persistence::Database& db, EventSink& events, int64_t source_id,
                        const RecordedFolder& recorded) {
  const bool hidden = persistence::read_index_hidden_files(db).value_or(false);
  const auto info = platform::entry_info(recorded.path, platform::Links::kFollow);
  // A folder that is gone, or is now a file, leaves both sets empty, so the rows found at it below
  // all become "deleted" changes.
  const bool exists = info && info->kind == platform::EntryKind::kFolder;
  // Must come before the reading: with kEntries the staging folders lie in the recorded folder
  // itself and would be listed as new subfolders.
  platform::remove_abandoned_staging(staging_place(recorded));
  DiskPaths disk;
  if (exists) {
    ASSIGN_OR_RETURN(disk, recorded.scope == RecordedScope::kTree
                               ? read_tree(recorded.path, hidden)
                               : read_entries(recorded.path, hidden));
  }
  if (recorded.scope == RecordedScope::kTree) {
    for (const std::string& folder : disk.folders) platform::remove_abandoned_staging(folder);
  }
  ASSIGN_OR_RETURN(auto rows,
                   persistence::catalogued_paths_at(db, source_id, recorded.path, recorded.scope));
  // Vanished folders first (each takes its rows along), then new folders, then the files.
  std::vector<FileChangeInput> changes;
  std::vector<std::string> unlisted_subfolders;
  const std::set<std::string> folder_rows(rows.folders.begin(), rows.folders.end());
  for (const std::string& folder : rows.folders) {
    if (!disk.folders.contains(folder)) changes.push_back({folder, "deleted"});
  }
  // The set is sorted, so a parent comes before its children ("/a" before "/a/b") and is created
  // first.
  for (const std::string& folder : disk.folders) {
    if (folder_rows.contains(folder)) continue;
    if (recorded.scope == RecordedScope::kTree) {
      changes.push_back({folder, "dir_created"});
    } else {
      // Only the name of this subfolder was read, not its contents, so a "dir_created" would not
      // bring in its files; it is indexed as a whole after the batches.
      unlisted_subfolders.push_back(folder);
    }
  }
  for (const std::string& file : rows.files) {
    if (!disk.files.contains(file)) changes.push_back({file, "deleted"});
  }
  // Sent for each file on disk, with or without a row: nothing here compares sizes or times, and
  // the interrupted operation may have replaced the contents under an unchanged path.
  for (const std::string& file : disk.files) changes.push_back({file, "modified"});
  for (size_t first = 0; first < changes.size(); first += kChangeBatch) {
    const size_t count = std::min(kChangeBatch, changes.size() - first);
    ASSIGN_OR_RETURN(
        auto summary,
        batch_sync_file_changes(db, events, source_id,
                                std::span<const FileChangeInput>(changes).subspan(first, count)));
    // Single changes that fail are only logged and do not fail the folder; a failed call does, and
    // thereby keeps the records.
    if (summary.errors > 0) {
      spdlog::warn("reconcile: {} of {} changes at {} failed", summary.errors, count,
                   recorded.path);
    }
  }
  // A folder that arrived beside the recorded folder's files is indexed with everything in it.
  for (const std::string& folder : unlisted_subfolders) {
    indexer::insert_copied_folder_to_db(db, folder);
  }
  return {};
}

void remove_staging_in_source_folders(const persistence::Database& db) {
  auto folders = persistence::active_local_source_paths(db);
  if (!folders) {
    spdlog::warn("reconcile: local sources not read: {}", folders.error().message());
    return;
  }
  for (const std::string& folder : *folders) platform::remove_abandoned_staging(folder);
}

void remove_private_temp_leftovers() {
  auto temp = platform::private_temp_dir();
  if (!temp) {
    spdlog::warn("leftovers: private temporary folder not read: {}", temp.error().message());
    return;
  }
  platform::remove_abandoned_staging(*temp);
  platform::remove_files_of_ended_processes(*temp, network::kDownloadPrefixes);
}

// Removes one recorded temporary upload name; answers whether it is gone.
bool remove_pending_upload(const persistence::Database& db,
                           const network::ConnectorRegistry& registry,
                           const persistence::PendingUpload& pending) {
  // The name is deleted on the server before its record is forgotten. The other way round, a stop
  // or failure in between would leave a file on the server that no record points to.
  auto source = network::resolve_network_source(db, registry, pending.source_id);
  if (!source) {
    spdlog::warn("leftovers: upload {} of source {} kept: {}", pending.path, pending.source_id,
                 source.error().message());
    return false;
  }
  if (auto removed = network::delete_with_retry(*source->connector, source->settings, pending.path);
      !removed) {
    spdlog::warn("leftovers: upload {} of source {} kept: {}", pending.path, pending.source_id,
                 removed.error().message());
    return false;
  }
  // A record that cannot be forgotten does not change the answer, since the upload itself is gone;
  // the record merely stays in the catalogue.
  if (auto forgotten = persistence::forget_pending_upload(db, pending.source_id, pending.path);
      !forgotten) {
    spdlog::warn("leftovers: record of {} kept: {}", pending.path, forgotten.error().message());
  }
  spdlog::info("leftovers: removed the interrupted upload {} of source {}", pending.path,
               pending.source_id);
  return true;
}

}  // namespace

size_t remove_transfer_leftovers(const persistence::Database& db,
                                 const network::ConnectorRegistry& registry,
                                 const std::vector<persistence::PendingUpload>& pending) {
  // Local work first, as it does not depend on any server; its failure does not keep the uploads
  // from being tried.
  remove_private_temp_leftovers();
  size_t removed = 0;
  for (const persistence::PendingUpload& upload : pending) {
    if (remove_pending_upload(db, registry, upload)) ++removed;
  }
  return removed;
}

size_t reconcile_interrupted_operations(const persistence::Database& db, EventSink& events) {
  // Runs even when there are no records, so it has to stand before the early returns.
  remove_staging_in_source_folders(db);
  auto records = persistence::read_operation_records(db);
  if (!records) {
    spdlog::warn("reconcile: operation records not read: {}", records.error().message());
    return 0;
  }
  if (records->empty()) return 0;
  // The records are cleared all together or not at all: if one folder out of three fails, all
  // three are read again at the next start.
  bool complete = true;
  for (const RecordedFolder& recorded : *records) {
    auto source_id = persistence::local_source_id_of(db, recorded.path);
    // Starts as a success, so a folder outside the sources does not hold back the clearing.
    Status done;
    if (source_id) {
      done = reconcile_folder(db, events, *source_id, recorded);
    } else {
      // Outside every source only the staging folders are left to remove.
      platform::remove_abandoned_staging(staging_place(recorded));
    }
    if (!done) {
      complete = false;
      spdlog::warn("reconcile: {} not read again: {}", recorded.path, done.error().message());
    } else {
      spdlog::info("reconcile: {} read again after an interrupted operation", recorded.path);
    }
  }
  if (complete) {
    if (auto cleared = persistence::delete_operation_records(db); !cleared) {
      spdlog::warn("reconcile: operation records not cleared: {}", cleared.error().message());
    }
  }
  return records->size();
}

}  // namespace kendrivel::sources
