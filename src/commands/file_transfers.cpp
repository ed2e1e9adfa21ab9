/*
 * Moves and copies catalogued files into local folders, and copies paths given from outside into
 * one. The transfer commands collect the affected sources first, then do their work inside
 * run_locked. For catalogued files, transfer_files_locked checks the destination and the whole
 * selection before touching the disk, then a TransferRun takes one file at a time, changing the
 * disk first and the catalogue after, and builds the reply from what it gathered. Refusals and
 * conflicts travel as ordinary replies, while a failed catalogue lookup comes back as an error.
 */
#include "commands/file_transfers.h"

#include <filesystem>
#include <map>
#include <variant>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "commands/transfer_steps.h"
#include "indexer/copied_folder.h"
#include "operations/conflict.h"
#include "operations/local_files.h"
#include "operations/progress.h"
#include "persistence/files.h"
#include "persistence/operation_writers.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "util/clock.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::commands {

namespace {

namespace fs = std::filesystem;
using models::ConflictResolution;
using models::FailedItem;
using models::FileConflict;
using models::OperationResult;
using operations::OperationKind;
using operations::OperationStatus;
using persistence::FileRecord;

// How one file reached its target.
struct Landing {
  // Where the file really ended up. It differs from the destination plus the file's own name when
  // a keep-both answer chose an unused name, so the catalogue must be updated from this path.
  fs::path target;
  // Set when a move had to copy and could not remove the source: the copy stands beside it.
  std::optional<std::string> source_kept;
};

// Puts the copy of `from` in place of the folder at `target`: the copy is complete beside it
// before the folder goes.
Status replace_folder_with_copy(const fs::path& from, const fs::path& target) {
  // Built in the target's own parent folder so that the final rename stays within one volume. At
  // clock value 1234 the name is ".kendrivel-replace-1234".
  const fs::path aside = target.parent_path() /
                         fmt::format(".kendrivel-replace-{}", system_clock().now_unix_millis());
  if (auto copied = operations::copy_local_file(from, aside); !copied) return copied;
  // A failed copy has already returned with the folder untouched. When the folder cannot be
  // removed, the finished copy is dropped, and the source file has not been changed in either
  // case.
  if (auto removed = platform::remove_tree(target); !removed) {
    (void)platform::remove_file(aside);
    return fail("Failed to replace file: {}", removed.error().message());
  }
  if (auto renamed = platform::rename_entry(aside, target); !renamed) {
    return fail("Failed to replace file: {}", renamed.error().message());
  }
  return {};
}

// A move tries a plain rename first and returns at once when that works. Every other route writes
// a copy at the target, and a move then removes its source as the last step, so a failed copy
// leaves the source in place.
Result<Landing> transfer_file(OperationKind action, const fs::path& from, const fs::path& target,
                              bool replacing_folder) {
  if (replacing_folder) {
    if (auto replaced = replace_folder_with_copy(from, target); !replaced) {
      return std::unexpected(replaced.error());
    }
  } else if (action == OperationKind::kCopy || !platform::rename_entry(from, target)) {
    // A copy, or a move the system cannot rename (another volume): the copy replaces the target
    // only once it is complete.
    if (auto copied = operations::copy_local_file(from, target); !copied) {
      return std::unexpected(copied.error());
    }
    // Requested before the source is removed further down, because from then on the copy is the
    // only one left.
    if (action == OperationKind::kMove) (void)platform::flush_file(target);
  } else {
    return Landing{target, std::nullopt};
  }
  if (action == OperationKind::kCopy) return Landing{target, std::nullopt};
  // The target is already complete here, so a source that cannot be removed is no error of the
  // transfer. It is reported inside the Landing, and the caller can still catalogue the copy.
  if (auto removed = platform::remove_file(from); !removed) {
    return Landing{
        target, fmt::format("Failed to remove source after copy: {}", removed.error().message())};
  }
  return Landing{target, std::nullopt};
}

// The root folder of a local source, when it can be read.
std::optional<std::string> local_source_root(const persistence::Database& db, int64_t source_id) {
  auto source = persistence::get_source(db, source_id);
  // Three cases give no root: the read failed, no source has this id, or the source is not local.
  if (!source || !*source || !(*source)->local()) return std::nullopt;
  return (*source)->local()->path;
}

// Refuses a move out of the first file's local source unless the user confirmed it.
Result<std::optional<OperationResult>> check_cross_source_move(const LocalTransfer& transfer,
                                                               bool confirmed,
                                                               const persistence::Database& db) {
  auto first = persistence::get_file_by_id(db, transfer.file_ids.front());
  if (!first) return fail(ErrorCode::kNotFound, "File not found: {}", first.error().message());
  auto source = persistence::get_source_brief(db, first->source_id);
  if (!source) return fail(ErrorCode::kNotFound, "Source not found: {}", source.error().message());
  // Sources of another type pass this check; transfer_files_locked still refuses files with a
  // remote id later on.
  if (source->type != "local" || confirmed) return std::optional<OperationResult>();
  auto root = local_source_root(db, source->id);
  // With the root /data/a, a move to /data/a/b passes, while one to /data/b needs confirmation. A
  // root that cannot be read does not block the move.
  if (!root || operations::is_within(*root, transfer.destination_path)) {
    return std::optional<OperationResult>();
  }
  // The refusal is a successful Result that carries an Error reply, and an empty optional means go
  // on. The caller therefore has to test both layers.
  return std::optional<OperationResult>(
      OperationResult{OperationResult::Error{"Cross-source move requires confirmation"}});
}

// Refusal texts for the two kinds of transfer. The pointers refer to string literals, so nothing
// has to own or free them.
struct Verbs {
  const char* archive_refusal;
  const char* cloud_refusal;
};

Verbs verbs_of(OperationKind action) {
  if (action == OperationKind::kMove) {
    return {"Cannot move files from archives", "Cloud file moving not yet implemented"};
  }
  return {"Cannot copy files from archives", "Cloud file copying not yet implemented"};
}

// The loop over the files, once the destination and the files have been checked.
struct TransferRun {
  OperationKind action;
  // Held by reference, like the resolutions below, so both must outlive the run.
  const persistence::Database& db;
  operations::ProgressReporter reporter;
  // Looked up by the path of the source file, not by its id or its target.
  const operations::ConflictResolutions& resolutions;
  // Files whose target is taken and that have no answer yet. They do not end the loop: later files
  // are still tried, and finish settles these.
  std::vector<FileConflict> conflicts;
  std::vector<FailedItem> failed;
  // Counts files that landed, including a moved file whose source could not be removed. Skipped
  // and vanished files are left out.
  uint64_t processed = 0;

  // False when the file's failure ends the loop.
  bool transfer(const FileRecord& file, const fs::path& destination) {
    // A vanished file is neither a failure nor part of the processed count, and the progress does
    // not advance for it.
    if (!platform::entry_info(file.path, platform::Links::kFollow)) return true;  // gone: skipped
    fs::path target = destination / file.name;
    bool replacing_folder = false;
    if (auto conflict = operations::detect_local_conflict(file.path, target)) {
      auto answer = resolutions.find(file.path);
      if (answer == resolutions.end()) {
        conflicts.push_back(std::move(*conflict));
        return true;
      }
      // Replacing a file with itself would lose it: that answer leaves it alone.
      if (answer->second == ConflictResolution::kSkip ||
          (answer->second == ConflictResolution::kReplace && !conflict->can_replace)) {
        // The progress moves on because the file has been dealt with, but processed stays as it is
        // because nothing was written.
        reporter.advance(file.name);
        return true;
      }
      // Keeping both turns the transfer into one without a conflict by changing the target to an
      // unused name. When none can be found, the file is recorded as failed and the loop ends.
      if (answer->second == ConflictResolution::kKeepBoth) {
        auto free = operations::unused_local_file_path(target);
        if (!free) {
          failed.push_back({file.path, fmt::format("Could not find an unused name for '{}' at "
                                                   "the destination",
                                                   file.name)});
          return false;
        }
        target = *free;
      } else {
        // Links are not followed, so a link that points to a folder does not count as a folder
        // here. Only a real folder needs the copy-aside route, since a file cannot simply be
        // renamed over it.
        auto info = platform::entry_info(target, platform::Links::kNoFollow);
        replacing_folder = info && info->kind == platform::EntryKind::kFolder;
      }
    }
    auto landed = transfer_file(action, file.path, target, replacing_folder);
    if (!landed) {
      failed.push_back({file.path, landed.error().message()});
      return false;
    }
    // Must come before the check for a kept source: the copy exists on disk by now and needs its
    // row even though the loop is about to stop.
    record(file, *landed);
    reporter.advance(file.name);
    ++processed;
    // The file then counts both as processed and as failed. If it is the first of three, finish
    // sees one processed and one failed, answers PartialSuccess, and the other two are never
    // tried.
    if (landed->source_kept) {
      failed.push_back({file.path, *landed->source_kept});
      return false;
    }
    return true;
  }

  // The catalogue follows at once: a moved file's row goes with it, a copy gets its own row.
  void record(const FileRecord& file, const Landing& landed) const {
    // A move that kept its source is catalogued like a copy: the old row still describes a file
    // that exists, and the new one gets a row of its own.
    if (action == OperationKind::kCopy || landed.source_kept) {
      insert_copied_file_to_db(db, landed.target);
      return;
    }
    follow_moved_file(db, file.id, file.source_id, landed.target);
    // The record still holds the path from before the move, so this call concerns the folder the
    // file has left, not the one it went to.
    persistence::ensure_folder_row(db, file.source_id, file.path);
  }

  // Unanswered conflicts are settled first and may decide the reply on their own. After that, no
  // failure means Success, a failure beside at least one processed file means PartialSuccess, and
  // failures alone mean Error. The closing progress event is sent before the reply is returned.
  OperationResult finish() {
    if (auto reply = settle_leftover_conflicts(conflicts, processed, reporter.operation_id, failed)) {
      emit_operation_progress(reporter, OperationStatus::kCancelled);
      return *reply;
    }
    if (failed.empty()) {
      emit_operation_progress(reporter, OperationStatus::kCompleted);
      return {OperationResult::Success{processed, {}}};
    }
    if (processed > 0) {
      emit_operation_progress(reporter, OperationStatus::kCompleted);
      return {OperationResult::PartialSuccess{processed, std::move(failed), {}}};
    }
    // The loop stops at the first failure, so the front entry is the one that ended it. The text
    // is copied because it goes into the progress event and is then moved into the reply.
    std::string message = failed.front().error;
    emit_operation_progress(reporter, OperationStatus::kFailed, std::nullopt, message);
    return {OperationResult::Error{std::move(message)}};
  }
};

// Has to run under the file-operation lock, which move_files and copy_files arrange through
// run_locked.
Result<OperationResult> transfer_files_locked(OperationKind action, const LocalTransfer& transfer,
                                              bool cross_source_confirmed, EventSink& events,
                                              const persistence::Database& db) {
  // Has to stay ahead of check_cross_source_move, which reads the front of the list without
  // testing whether there is one.
  if (transfer.file_ids.empty()) return OperationResult{OperationResult::Success{0, {}}};
  const std::string& destination = transfer.destination_path;
  auto info = platform::entry_info(destination, platform::Links::kFollow);
  if (!info) {
    return OperationResult{
        OperationResult::Error{fmt::format("Destination folder not found: {}", destination)}};
  }
  if (info->kind != platform::EntryKind::kFolder) {
    return OperationResult{
        OperationResult::Error{fmt::format("Destination is not a folder: {}", destination)}};
  }
  if (action == OperationKind::kMove) {
    auto refused = check_cross_source_move(transfer, cross_source_confirmed, db);
    if (!refused) return std::unexpected(refused.error());
    if (*refused) return std::move(**refused);
  }
  const std::string operation_id = operations::new_operation_id();
  // Kept in a named local because the TransferRun below only refers to it; a temporary would be
  // gone before the loop starts.
  const operations::ConflictResolutions resolutions = transfer.resolutions.value_or(
      operations::ConflictResolutions{});
  const Verbs verbs = verbs_of(action);
  // The whole selection is loaded and checked before any file is touched. If the third of three
  // ids lies in an archive, the first two are not transferred either.
  std::vector<FileRecord> files;
  for (int64_t id : transfer.file_ids) {
    auto file = persistence::get_file_by_id(db, id);
    if (!file) return fail(ErrorCode::kNotFound, "File not found: {}", file.error().message());
    if (file->archive_id) return OperationResult{OperationResult::Error{verbs.archive_refusal}};
    if (file->remote_id) return OperationResult{OperationResult::Error{verbs.cloud_refusal}};
    files.push_back(std::move(*file));
  }
  TransferRun run{action,      db, {events, operation_id, transfer.file_ids.size(), 0, action},
                  resolutions, {}, {},
                  0};
  emit_operation_progress(run.reporter, OperationStatus::kInProgress);
  // With two or more files, conflicts are looked for up front, so the user is asked before part of
  // the selection has moved. A single file needs no plan: its conflict is found in transfer and
  // answered by finish.
  if (files.size() >= 2) {
    auto planned = operations::plan_operation(
        nullptr, files, models::Destination{models::Destination::Local{destination}}, resolutions);
    if (!planned.empty()) {
      emit_operation_progress(run.reporter, OperationStatus::kCancelled);
      return OperationResult{OperationResult::Conflicts{std::move(planned), operation_id}};
    }
  }
  for (const auto& file : files) {
    // Files after the failing one stay where they are, and those already transferred are not
    // rolled back.
    if (!run.transfer(file, destination)) break;
  }
  return run.finish();
}

std::vector<std::string> one_path(const std::string& path) { return {path}; }

}  // namespace

Result<OperationResult> move_files(const LocalTransfer& transfer,
                                   std::optional<bool> cross_source_confirmed, EventSink& events,
                                   const persistence::Database& db,
                                   const operations::LockManager& lock) {
  // The affected sources are worked out before the transfer, while the catalogue still shows the
  // moved files under their old source.
  const auto affected =
      collect_affected_sources(db, transfer.file_ids, one_path(transfer.destination_path));
  return run_locked(lock, events, db, affected, [&] {
    // A confirmation that was not given counts as a refusal to cross sources.
    return transfer_files_locked(OperationKind::kMove, transfer,
                                 cross_source_confirmed.value_or(false), events, db);
  });
}

Result<OperationResult> copy_files(const LocalTransfer& transfer, EventSink& events,
                                   const persistence::Database& db,
                                   const operations::LockManager& lock) {
  const auto affected =
      collect_affected_sources(db, transfer.file_ids, one_path(transfer.destination_path));
  return run_locked(lock, events, db, affected, [&] {
    // The confirmation flag has no effect on a copy, since only a move runs the cross-source
    // check.
    return transfer_files_locked(OperationKind::kCopy, transfer, true, events, db);
  });
}

namespace {

// The local folder of a destination, or the reply that refuses a remote one.
std::variant<std::string, OperationResult> local_destination(
    const models::Destination& destination) {
  if (const auto* local = std::get_if<models::Destination::Local>(&destination.value)) {
    return local->path;
  }
  // Local has been ruled out above, so whatever is not a network destination gets the cloud text.
  const bool network = std::holds_alternative<models::Destination::Network>(destination.value);
  return OperationResult{OperationResult::Error{
      network ? "File transfers to network sources are not available yet"
              : "File transfers to cloud sources are not available yet"}};
}

}  // namespace

Result<OperationResult> move_files_to(const std::vector<int64_t>& file_ids,
                                      const models::Destination& destination,
                                      std::optional<operations::ConflictResolutions> resolutions,
                                      std::optional<bool> cross_source_confirmed,
                                      EventSink& events, const persistence::Database& db,
                                      const operations::LockManager& lock) {
  auto path = local_destination(destination);
  // A remote destination is refused here, before the lock is taken or any progress is sent.
  if (auto* refused = std::get_if<OperationResult>(&path)) return std::move(*refused);
  return move_files({file_ids, std::get<std::string>(path), std::move(resolutions)},
                    cross_source_confirmed, events, db, lock);
}

Result<OperationResult> copy_files_to(const std::vector<int64_t>& file_ids,
                                      const models::Destination& destination,
                                      std::optional<operations::ConflictResolutions> resolutions,
                                      EventSink& events, const persistence::Database& db,
                                      const operations::LockManager& lock) {
  auto path = local_destination(destination);
  if (auto* refused = std::get_if<OperationResult>(&path)) return std::move(*refused);
  return copy_files({file_ids, std::get<std::string>(path), std::move(resolutions)}, events, db,
                    lock);
}

Result<models::CrossSourceInfo> check_cross_source(const std::vector<int64_t>& file_ids,
                                                   const std::string& destination_path,
                                                   const persistence::Database& db) {
  // These values are the answer for an empty selection. The full destination path serves as the
  // name until a usable folder name is found.
  models::CrossSourceInfo info{false, {}, "local", destination_path};
  if (file_ids.empty()) return info;
  bool cloud_file = false;
  std::vector<int64_t> sources;
  for (int64_t id : file_ids) {
    auto file = persistence::get_file_by_id(db, id);
    if (!file) return fail(ErrorCode::kNotFound, "File not found: {}", file.error().message());
    // Tested before the duplicate check, so a remote file is noticed even when its source has
    // already been listed.
    if (file->remote_id) cloud_file = true;
    // Each source is named once, in the order first met: files from sources 4, 4 and 7 give two
    // names.
    if (std::find(sources.begin(), sources.end(), file->source_id) != sources.end()) continue;
    auto source = persistence::get_source_brief(db, file->source_id);
    if (!source) {
      return fail(ErrorCode::kNotFound, "Source not found: {}", source.error().message());
    }
    sources.push_back(source->id);
    info.source_names.push_back(source->name);
  }
  const std::string name = fs::path(destination_path).filename().native();
  // For /data/photos the name becomes "photos". For /data/photos/ the last component is empty, so
  // the full path stays, as it does for a name that is not valid UTF-8.
  if (!name.empty() && name != "." && name != ".." && is_valid_utf8(name)) {
    info.destination_name = name;
  }
  // Crossing is assumed until a local source of the selection turns out to contain the
  // destination; one such source is enough. With a remote file in the selection the roots are not
  // consulted.
  info.is_cross_source = true;
  if (cloud_file) return info;
  for (int64_t source_id : sources) {
    auto root = local_source_root(db, source_id);
    if (root && operations::is_within(*root, destination_path)) {
      info.is_cross_source = false;
      break;
    }
  }
  return info;
}

OperationResult resolve_conflicts(const std::string& operation_id, size_t resolutions) {
  spdlog::warn("resolve_conflicts called for {} with {} resolutions but not yet implemented",
               operation_id, resolutions);
  return {OperationResult::Error{
      "Operation conflict resolution not yet implemented. Please retry the operation with "
      "conflict resolutions."}};
}

void cancel_operation(const std::string& operation_id) {
  spdlog::warn("cancel_operation called for {} but operation registry not yet implemented",
               operation_id);
}

namespace {

std::string external_item_name(const fs::path& path) {
  std::string name = path.filename().native();
  // A trailing slash leaves an empty last component, so /data/pics/ falls back to its parent path
  // and gives "pics". The root folder and paths ending in "." or ".." give "unknown", because such
  // a name would not denote a new entry inside the destination.
  if (name.empty() || name == "..") name = path.parent_path().filename().native();
  if (name.empty() || name == "." || name == ".." || path.filename() == "..") return "unknown";
  return lossy_utf8(name);
}

// There is no conflict dialogue on this route: a file replaces one of the same name, and a folder
// is merged into an entry that already exists at the target.
Status copy_external_item(const fs::path& from, const fs::path& target, bool is_folder) {
  if (!is_folder) {
    auto copied = platform::copy_file_safely(from, target, platform::Existing::kReplace);
    if (!copied) return std::unexpected(copied.error());
    return {};
  }
  auto copied = platform::entry_exists(target) ? operations::merge_local_folder(from, target)
                                               : operations::copy_local_folder(from, target);
  if (!copied) return std::unexpected(copied.error());
  return {};
}

OperationResult copy_external_locked(const std::vector<std::string>& source_paths,
                                     const std::string& destination_path, EventSink& events,
                                     const persistence::Database& db) {
  using R = OperationResult;
  if (source_paths.empty()) return {R::Success{0, {}}};
  auto info = platform::entry_info(destination_path, platform::Links::kFollow);
  if (!info) {
    return {R::Error{fmt::format("Destination folder does not exist: {}", destination_path)}};
  }
  if (info->kind != platform::EntryKind::kFolder) {
    return {R::Error{fmt::format("Destination is not a folder: {}", destination_path)}};
  }
  // Decided once for all items, since they share one destination. Outside the catalogued sources
  // the files are still copied, but no rows are written.
  const bool indexed = persistence::resolve_local_path(db, destination_path,
                                                       persistence::PathMatchMode::kWithin)
                           .has_value();
  operations::ProgressReporter reporter{events, operations::new_operation_id(),
                                        source_paths.size(), 0, OperationKind::kCopy};
  emit_operation_progress(reporter, OperationStatus::kInProgress);
  std::vector<FailedItem> failed;
  uint64_t copied = 0;
  for (const std::string& path : source_paths) {
    auto entry = platform::entry_info(path, platform::Links::kFollow);
    if (!entry) {
      failed.push_back({path, "File not found"});
      // Unlike in TransferRun, a failed item does not stop the loop, so the remaining paths are
      // still tried.
      continue;
    }
    const std::string name = external_item_name(path);
    const fs::path target = fs::path(destination_path) / name;
    // Advanced before the copy, so an item whose copy fails still moves the progress on.
    reporter.advance(name);
    const bool is_folder = entry->kind == platform::EntryKind::kFolder;
    if (auto done = copy_external_item(path, target, is_folder); !done) {
      failed.push_back({path, done.error().message()});
      continue;
    }
    if (indexed) {
      if (is_folder) {
        indexer::insert_copied_folder_to_db(db, target);
      } else {
        insert_copied_file_to_db(db, target);
      }
    }
    ++copied;
  }
  emit_operation_progress(reporter, OperationStatus::kCompleted);
  if (failed.empty()) return {R::Success{copied, {}}};
  if (copied > 0) return {R::PartialSuccess{copied, std::move(failed), {}}};
  std::vector<std::string> parts;
  // Two missing paths a and b give "a: File not found, b: File not found" after the leading text.
  for (const auto& item : failed) parts.push_back(fmt::format("{}: {}", item.path, item.error));
  return {R::Error{fmt::format("All files failed to copy: {}", fmt::join(parts, ", "))}};
}

}  // namespace

OperationResult copy_external_files(const std::vector<std::string>& source_paths,
                                    const std::string& destination_path, EventSink& events,
                                    const persistence::Database& db,
                                    const operations::LockManager& lock) {
  // The items have no catalogue ids, so only the destination decides which sources are affected.
  const auto affected = collect_affected_sources(db, {}, one_path(destination_path));
  return run_locked(lock, events, db, affected, [&] {
    return copy_external_locked(source_paths, destination_path, events, db);
  });
}

}  // namespace kendrivel::commands
