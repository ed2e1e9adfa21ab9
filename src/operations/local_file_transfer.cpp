#include "operations/local_file_transfer.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "operations/catalogue_updates.h"
#include "operations/conflict.h"
#include "operations/local_files.h"
#include "operations/operation_record.h"
#include "operations/staging_folder.h"
#include "operations/store_transfer.h"
#include "operations/transfer_outcomes.h"
#include "persistence/files.h"
#include "persistence/operation_writers.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "util/clock.h"
#include "util/expected_macros.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
using models::FailedItem;
using models::FileConflict;
using models::OperationResult;
using persistence::FileRecord;

// How one file reached its target.
struct Landing {
  fs::path target;
  // Set when a move had to copy and could not remove the source: the copy stands beside it.
  std::optional<std::string> source_kept;
};

// Puts the copy of `from` in place of the folder at `target`. The folder steps aside only once
// the copy is complete beside it, and is removed only once the copy holds its name; when the
// copy cannot take its place, the folder goes back.
Status replace_folder_with_copy(const fs::path& from, const fs::path& target) {
  constexpr std::string_view kContext = "Failed to replace file";
  ASSIGN_OR_RETURN(const fs::path staging, platform::make_staging_folder(target), kContext);
  struct Cleanup {
    fs::path folder;
    ~Cleanup() { (void)platform::remove_tree(folder); }
  } cleanup{staging};
  const fs::path copy = staging / "copy";
  // Outside the staging folder, which is removed whatever happens.
  const fs::path old = target.parent_path() /
                       fmt::format(".kendrivel-replaced-{}", system_clock().now_unix_millis());
  if (auto copied = copy_local_file(from, copy); !copied) return copied;
  RETURN_IF_ERROR(platform::rename_no_replace(target, old), kContext);
  if (auto placed = platform::rename_no_replace(copy, target); !placed) {
    if (auto back = platform::rename_no_replace(old, target); !back) {
      return fail(placed.error().code(),
                  "Failed to replace file: {}; the folder it was to replace is now '{}'",
                  placed.error().message(), lossy_utf8(old.native()));
    }
    return std::unexpected(placed.error().context(kContext));
  }
  if (auto removed = platform::remove_tree(old); !removed) {
    spdlog::warn("Replaced folder left at {}: {}", lossy_utf8(old.native()),
                 removed.error().message());
  }
  return {};
}

Result<Landing> transfer_file(OperationKind action, const fs::path& from, const fs::path& target,
                              bool replacing_folder) {
  const bool move = action == OperationKind::kMove;
  if (move && !replacing_folder && platform::rename_entry(from, target)) {
    return Landing{target, std::nullopt};
  }
  // A copy, or a move the system cannot rename (another volume): the copy replaces the target
  // only once it is complete and on disk.
  auto placed =
      replacing_folder ? replace_folder_with_copy(from, target) : copy_local_file(from, target);
  if (!placed) return std::unexpected(placed.error());
  if (!move) return Landing{target, std::nullopt};
  // The source goes only once the copy's name is on disk too.
  if (auto flushed = platform::flush_file(target.parent_path()); !flushed) {
    return Landing{target,
                   fmt::format("Failed to flush the copy to disk, so the source was kept: {}",
                               flushed.error().message())};
  }
  if (auto removed = platform::remove_file(from); !removed) {
    return Landing{
        target, fmt::format("Failed to remove source after copy: {}", removed.error().message())};
  }
  return Landing{target, std::nullopt};
}

// The root folder of a local source, when it can be read.
std::optional<std::string> local_source_root(const persistence::Database& db, int64_t source_id) {
  auto source = persistence::get_source(db, source_id);
  if (!source || !*source || !(*source)->local()) return std::nullopt;
  return (*source)->local()->path;
}

// Puts a finished download at the target in one rename (replacing a file there only when asked),
// or through a safe copy when the private temporary folder lies on another volume.
Status place_download(const fs::path& download, const fs::path& target, bool replacing) {
  const Status renamed = replacing ? platform::rename_entry(download, target)
                                   : platform::rename_no_replace(download, target);
  if (renamed) return {};
  if (renamed.error().code() == ErrorCode::kAlreadyExists) return renamed;
  if (auto copied = platform::copy_file_safely(
          download, target, replacing ? platform::Existing::kReplace : platform::Existing::kRefuse);
      !copied) {
    return fail(copied.error().code(), "Failed to place downloaded file: {}",
                copied.error().message());
  }
  return {};
}

// A file of another store: downloaded whole into the private staging folder and checked against
// the content hash its store gives, then put in the target's place (a folder there is never
// replaced by a download); a move then removes the source once the copy's name is on disk.
Result<FileTransferOutcome> download(OperationKind action, const FileRecord& file,
                                     const fs::path& target, bool replacing,
                                     const store::StoreRegistry& stores,
                                     const persistence::Database& db) {
  if (replacing) {
    if (auto info = platform::entry_info(target, platform::Links::kNoFollow);
        info && info->kind == platform::EntryKind::kFolder) {
      return fail(ErrorCode::kAlreadyExists,
                  "A folder named \"{}\" already exists at the destination", file.name);
    }
  }
  ASSIGN_OR_RETURN(const store::StoredFile from, stores.for_file(file));
  ASSIGN_OR_RETURN(const DownloadedCopy downloaded,
                   download_checked(*from.store, from.ref, nullptr));
  RETURN_IF_ERROR(place_download(downloaded.file.path, target, replacing));
  FileTransferOutcome outcome{true, insert_copied_file_to_db(db, target), std::nullopt};
  if (action == OperationKind::kMove) {
    if (auto flushed = platform::flush_file(target.parent_path()); !flushed) {
      outcome.source_kept =
          fmt::format("Failed to flush the copy to disk, so the source was kept: {}",
                      flushed.error().message());
    } else if (auto removed = from.store->remove(from.ref); !removed) {
      outcome.source_kept = removed.error().message();
    } else {
      (void)persistence::delete_files_from_index(db, {file.id});
    }
  }
  return outcome;
}

// The catalogue follows at once: a moved file's row goes with it, a copy gets its own row.
std::optional<int64_t> record(OperationKind action, const FileRecord& file, const Landing& landed,
                              const persistence::Database& db) {
  if (action == OperationKind::kCopy || landed.source_kept) {
    return insert_copied_file_to_db(db, landed.target);
  }
  const bool followed = follow_moved_file(db, file.id, file.source_id, landed.target);
  persistence::ensure_folder_row(db, file.source_id, file.path);
  return followed ? std::optional<int64_t>(file.id) : std::nullopt;
}

}  // namespace

Result<FileTransferOutcome> transfer_file_into_folder(OperationKind action, const FileRecord& file,
                                                      bool on_this_disk, const fs::path& folder,
                                                      const ConflictResolutions& resolutions,
                                                      std::vector<FileConflict>& conflicts,
                                                      const store::StoreRegistry& stores,
                                                      const persistence::Database& db) {
  fs::path target = folder / file.name;
  bool replacing_folder = false;
  bool replacing = false;
  if (auto conflict = detect_local_conflict(file.path, target)) {
    const auto found = resolutions.find(file.path);
    const auto answer =
        found == resolutions.end() ? std::nullopt : std::optional(found->second);
    ASSIGN_OR_RETURN(const ClashAnswer settled,
                     answer_clash(answer, file.name, !conflict->can_replace,
                                  [&]() -> Result<std::string> {
                                    auto free = unused_local_file_path(target);
                                    if (!free) {
                                      return fail(ErrorCode::kAlreadyExists,
                                                  "Could not find an unused name for '{}' at "
                                                  "the destination",
                                                  file.name);
                                    }
                                    return free->filename().native();
                                  }));
    if (settled.step == ClashAnswer::Step::kAsk) {
      if (!on_this_disk) {
        conflict->source_size = file.size;
        conflict->source_modified = file.modified_at.value_or(0);
        conflict->can_replace = true;
      }
      conflicts.push_back(std::move(*conflict));
      return FileTransferOutcome{};
    }
    if (settled.step == ClashAnswer::Step::kLeave) return FileTransferOutcome{};
    target = folder / settled.name;
    if (settled.replace) {
      auto info = platform::entry_info(target, platform::Links::kNoFollow);
      replacing_folder = info && info->kind == platform::EntryKind::kFolder;
      replacing = true;
    }
  }
  if (!on_this_disk) return download(action, file, target, replacing, stores, db);
  ASSIGN_OR_RETURN(Landing landed, transfer_file(action, file.path, target, replacing_folder));
  const std::optional<int64_t> new_id = record(action, file, landed, db);
  return FileTransferOutcome{true, new_id, std::move(landed.source_kept)};
}

bool move_leaves_local_source(const persistence::Database& db, int64_t source_id,
                              const std::string& folder) {
  auto root = local_source_root(db, source_id);
  return root && !is_within(*root, folder);
}

Result<models::CrossSourceInfo> check_cross_source(const std::vector<int64_t>& file_ids,
                                                   const std::string& destination_path,
                                                   const persistence::Database& db) {
  models::CrossSourceInfo info{false, {}, "local", destination_path};
  if (file_ids.empty()) return info;
  bool cloud_file = false;
  std::vector<int64_t> sources;
  for (int64_t id : file_ids) {
    auto file = persistence::get_file_by_id(db, id);
    if (!file) return fail(file.error().code(), "File not found: {}", file.error().message());
    if (file->remote_id) cloud_file = true;
    if (std::find(sources.begin(), sources.end(), file->source_id) != sources.end()) continue;
    auto source = persistence::get_source_brief(db, file->source_id);
    if (!source) {
      return fail(source.error().code(), "Source not found: {}", source.error().message());
    }
    sources.push_back(source->id);
    info.source_names.push_back(source->name);
  }
  const std::string name = fs::path(destination_path).filename().native();
  if (!name.empty() && name != "." && name != ".." && is_valid_utf8(name)) {
    info.destination_name = name;
  }
  info.is_cross_source = true;
  if (cloud_file) return info;
  for (int64_t source_id : sources) {
    auto root = local_source_root(db, source_id);
    if (root && is_within(*root, destination_path)) {
      info.is_cross_source = false;
      break;
    }
  }
  return info;
}

}  // namespace kendrivel::operations
