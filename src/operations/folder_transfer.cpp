#include "operations/folder_transfer.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "indexer/copied_folder.h"
#include "models/event_names.h"
#include "operations/catalogue_updates.h"
#include "operations/cloud_files.h"
#include "operations/cloud_folder_target.h"
#include "operations/conflict.h"
#include "operations/local_files.h"
#include "operations/locked_run.h"
#include "operations/operation_record.h"
#include "operations/path_text.h"
#include "operations/progress.h"
#include "operations/source_roots.h"
#include "operations/store_transfer.h"
#include "operations/transfer_outcomes.h"
#include "persistence/operation_writers.h"
#include "persistence/row_writers.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "store/registry.h"
#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
using models::Destination;
using models::FailedItem;
using models::OperationResult;
using Step = ClashAnswer::Step;

// The folder's last component, "\" read as "/"; empty for a root.
std::string folder_name_of(const std::string& folder_path) {
  return std::string(store::base_name(to_forward_slashes(folder_path)));
}

// The user's answer for the folder: the entry under its exact path.
std::optional<models::ConflictResolution> resolution_for(const FolderTransfer& transfer) {
  if (!transfer.resolutions) return std::nullopt;
  auto found = transfer.resolutions->find(transfer.folder_path);
  if (found == transfer.resolutions->end()) return std::nullopt;
  return found->second;
}

std::string destination_label(const Destination& destination) {
  if (const auto* local = std::get_if<Destination::Local>(&destination.value)) return local->path;
  if (const auto* network = std::get_if<Destination::Network>(&destination.value)) {
    return "network:" + network->folder_path;
  }
  return "cloud:" + std::get<Destination::Cloud>(destination.value).folder_path;
}

// The folder being copied or moved, in its source's store.
Result<store::StoredFile> source_folder(const FolderTransfer& transfer,
                                        const store::StoreRegistry& stores) {
  if (transfer.is_cloud && !transfer.cloud_folder_id) {
    return fail(ErrorCode::kInvalidArgument,
                "Cloud folder ID required for cloud folder operations");
  }
  auto found = stores.for_folder(transfer.source_id, to_forward_slashes(transfer.folder_path),
                                 transfer.cloud_folder_id);
  if (!found && transfer.is_cloud && found.error().code() == ErrorCode::kNotFound) {
    return fail(ErrorCode::kNotFound, "Cloud source not found");
  }
  return found;
}

// The folder the transfer goes into, in its store.
Result<StoreFolder> destination_folder(const Destination& destination,
                                       const store::StoreRegistry& stores,
                                       const persistence::Database& db) {
  ASSIGN_OR_RETURN(auto remote, store_folder_of(destination, stores, db));
  if (remote) return std::move(*remote);
  const std::string& path = std::get<Destination::Local>(destination.value).path;
  return StoreFolder{stores.disk(), {path}, persistence::local_source_id_of(db, path), ""};
}

// A folder's tree as its store lists it, read whole before anything is written.
struct Tree {
  store::Entry entry;
  std::vector<Tree> children;
  bool special = false;  // on this disk, neither a file nor a folder: never opened
};

uint64_t items_in(const std::vector<Tree>& trees) {
  uint64_t count = trees.size();
  for (const Tree& tree : trees) count += items_in(tree.children);
  return count;
}

// What lies below the folder, without the entries the destination leaves out. A listed name that
// could lead out of its folder, or two names the destination would land on one entry, refuse
// the whole transfer before anything is written.
Result<std::vector<Tree>> read_tree(const store::Store& from, const store::ItemRef& folder,
                                    const store::Capabilities& destination) {
  ASSIGN_OR_RETURN(const std::vector<store::Entry> entries, from.list(folder));
  std::vector<Tree> children;
  std::set<std::string> landing_names;
  for (const store::Entry& entry : entries) {
    if (current_work_cancelled()) return fail(ErrorCode::kCancelled, "Cancelled");
    if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
        entry.name.find('/') != std::string::npos || entry.name.find('\0') != std::string::npos) {
      return fail(ErrorCode::kInvalidArgument, "The source listed an unusable name '{}'",
                  entry.name);
    }
    if (destination.leaves_out_system_files && store::is_system_file_name(entry.name)) continue;
    if (destination.case_insensitive_names &&
        !landing_names.insert(ascii_lower(entry.name)).second) {
      return fail(ErrorCode::kAlreadyExists,
                  "{}: another entry of the folder is uploaded under the name '{}'", entry.path,
                  entry.name);
    }
    Tree tree{entry, {}};
    if (auto disk = from.local_file(entry.ref()); disk && !is_file_or_folder(*disk)) {
      log_skipped_special_entry(*disk);
      tree.special = true;
    } else if (entry.is_folder) {
      ASSIGN_OR_RETURN(tree.children, read_tree(from, entry.ref(), destination));
    }
    children.push_back(std::move(tree));
  }
  return children;
}

// Writes the row of a folder or file that arrived at a catalogued remote destination; the
// local disk's rows come from indexing what arrived.
void record_arrived(const persistence::Database& db, const StoreFolder& to,
                    const store::Entry& entry) {
  if (!to.source_id || to.store->local_file(entry.ref())) return;
  if (entry.is_folder) {
    (void)persistence::upsert_folder(db, *to.source_id, entry.path, entry.name);
  } else {
    (void)record_stored_file(db, *to.source_id, entry);
  }
}

// One folder tree sent item by item into a folder of the destination store: each folder made
// (or, merging, the folder of its name taken), each file put as put_copy puts it, a file of its
// name replaced only under Replace::kYes. A failed item is noted and the walk goes on; nothing of
// the source is removed here.
class TreeCopy {
 public:
  TreeCopy(const store::Store& from, const StoreFolder& to, store::Replace files_in_the_way,
           ProgressReporter& reporter, const persistence::Database& db)
      : from_(from), to_(to), files_in_the_way_(files_in_the_way), reporter_(reporter), db_(db) {}

  void fill(const std::vector<Tree>& children, const store::Entry& into, bool merge) {
    // Merging, the names already there are read once for the folder.
    std::map<std::string, store::Entry, std::less<>> there;
    if (merge) {
      auto listed = to_.store->list(into.ref());
      if (!listed) {
        fail_all(children, listed.error().message());
        return;
      }
      for (store::Entry& entry : *listed) there.emplace(entry.name, std::move(entry));
    }
    for (const Tree& child : children) {
      if (current_work_cancelled()) return;
      const auto taken = there.find(child.entry.name);
      const store::Entry* in_the_way = taken == there.end() ? nullptr : &taken->second;
      if (child.special) {
        failed_.push_back({child.entry.path, std::string(kSkippedSpecialEntry)});
        reporter_.advance(child.entry.name);
      } else if (child.entry.is_folder) {
        fill_folder(child, into, in_the_way);
      } else {
        send_file(child.entry, into, in_the_way);
      }
    }
  }

  // One file into the folder, the entry of its name looked up first.
  void send_one(const store::Entry& file, const store::Entry& into) {
    auto there = to_.store->stat({store::child_path(into.path, file.name)});
    if (!there) {
      failed_.push_back({file.path, there.error().message()});
      return;
    }
    send_file(file, into, *there ? &**there : nullptr);
  }

  uint64_t arrived() const { return arrived_; }
  std::vector<FailedItem>& failed() { return failed_; }

 private:
  void fill_folder(const Tree& folder, const store::Entry& into, const store::Entry* in_the_way) {
    Result<store::Entry> made =
        in_the_way == nullptr ? to_.store->create_folder(into.ref(), folder.entry.name)
                              : Result<store::Entry>(*in_the_way);
    if (made && !made->is_folder) {
      made = fail(ErrorCode::kAlreadyExists,
                  "A file named \"{}\" already exists at the destination", folder.entry.name);
    }
    if (!made) {
      failed_.push_back({folder.entry.path, made.error().message()});
      reporter_.current += items_in(folder.children);
      reporter_.advance(folder.entry.name);
      return;
    }
    record_arrived(db_, to_, *made);
    ++arrived_;
    reporter_.advance(folder.entry.name);
    fill(folder.children, *made, in_the_way != nullptr);
  }

  void send_file(const store::Entry& file, const store::Entry& into,
                 const store::Entry* in_the_way) {
    Result<store::Entry> put =
        in_the_way != nullptr && in_the_way->is_folder
            ? Result<store::Entry>(fail(ErrorCode::kAlreadyExists,
                                        "A folder named \"{}\" already exists at the destination",
                                        file.name))
            // `into` was made, listed or looked up before its files are sent.
            : put_copy(from_, file.ref(), &file, *to_.store, into.ref(), file.name,
                       in_the_way != nullptr ? files_in_the_way_ : store::Replace::kNo,
                       store::FolderCheck::kKnown);
    if (put) {
      // A replaced file's row goes with it.
      if (in_the_way != nullptr && to_.source_id) {
        (void)persistence::delete_file_at_path(db_, *to_.source_id, put->path);
      }
      record_arrived(db_, to_, *put);
      ++arrived_;
    } else if (cut_by_cancel(put.error())) {
      return;
    } else {
      failed_.push_back({file.path, put.error().message()});
    }
    reporter_.advance(file.name);
  }

  void fail_all(const std::vector<Tree>& children, const std::string& reason) {
    for (const Tree& child : children) {
      failed_.push_back({child.entry.path, reason});
      reporter_.current += items_in(child.children);
      reporter_.advance(child.entry.name);
    }
  }

  const store::Store& from_;
  const StoreFolder& to_;
  store::Replace files_in_the_way_;
  ProgressReporter& reporter_;
  const persistence::Database& db_;
  uint64_t arrived_ = 0;
  std::vector<FailedItem> failed_;
};

// Every row below a remote destination's new folder, read from its listing: what a service
// copied by itself reaches the catalogue at once.
void record_listed_tree(const persistence::Database& db, const StoreFolder& to,
                        const store::Entry& folder) {
  record_arrived(db, to, folder);
  auto listed = to.store->list(folder.ref());
  if (!listed) {
    spdlog::warn("Rows below {} not written: {}", folder.path, listed.error().message());
    return;
  }
  for (const store::Entry& entry : *listed) {
    if (entry.is_folder) {
      record_listed_tree(db, to, entry);
    } else {
      record_arrived(db, to, entry);
    }
  }
}

// One folder transfer: its two sides, the user's answer and what the progress card shows.
struct FolderRun {
  const FolderTransfer& transfer;
  OperationKind action;
  EventSink& events;
  const persistence::Database& db;
  std::string name;
  store::StoredFile from;
  StoreFolder to;
  // Inside one store that can, the service copies or moves the folder itself.
  bool same_store = false;

  bool move() const { return action == OperationKind::kMove; }
  std::optional<fs::path> from_disk() const { return from.store->local_file(from.ref); }
  std::optional<fs::path> to_disk(const store::ItemRef& folder) const {
    return to.store->local_file(folder);
  }
};

bool lies_below(std::string_view folder, std::string_view path) {
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() &&
                            (folder.ends_with('/') || path[folder.size()] == '/'));
}

// The catalogue rows of a folder that has left its source.
void forget_source_rows(const FolderRun& run) {
  const int64_t source_id = run.transfer.source_id;
  const std::string& path = run.transfer.folder_path;
  if (auto rows = persistence::delete_subtree_rows(run.db, source_id, path); !rows) {
    spdlog::warn("Rows below {} not removed: {}", path, rows.error().message());
  }
  (void)persistence::delete_folder_subtree(run.db, source_id, path);
  (void)persistence::delete_folder_row(run.db, source_id, path);
}

// The source folder's rows take the place the service moved it to, keeping their ids.
void follow_moved_rows(const FolderRun& run, const store::Entry& moved) {
  if (auto from = run.from_disk(), to = run.to_disk(moved.ref()); from && to) {
    follow_moved_folder(run.db, *from, *to, FolderArrival::kWhole);
    return;
  }
  const int64_t source_id = run.transfer.source_id;
  const std::string& path = run.transfer.folder_path;
  if (auto rows = persistence::rewrite_file_path_prefix(run.db, source_id, path, moved.path);
      !rows) {
    spdlog::warn("Rows below {} not moved: {}", path, rows.error().message());
  }
  (void)persistence::rewrite_folder_path_prefix(run.db, source_id, path, moved.path);
  (void)persistence::set_folder_path(run.db, source_id, path, moved.path);
}

void announce_changed_accounts(const FolderRun& run) {
  std::vector<std::string> accounts;
  if (const auto* cloud = std::get_if<Destination::Cloud>(&run.transfer.destination.value)) {
    accounts.push_back(cloud->account_id);
  }
  if (run.move()) {
    if (auto source = cloud_source_of(run.db, run.transfer.source_id);
        source && std::find(accounts.begin(), accounts.end(), source->account_id) ==
                      accounts.end()) {
      accounts.push_back(source->account_id);
    }
  }
  for (const auto& account : accounts) {
    run.events.emit(models::kCloudFilesChangedEvent, Json(models::CloudFilesChanged{account}));
  }
}

// The service copies or moves the whole folder under `name`; kUnsupported when it cannot here
// (a rename across two volumes), for the walk to do it instead.
Result<OperationResult> transfer_inside_store(const FolderRun& run, const std::string& name) {
  const store::Store& store = *run.to.store;
  ASSIGN_OR_RETURN(const store::Entry landed, run.move()
                                                  ? store.move(run.from.ref, run.to.folder, name)
                                                  : store.copy(run.from.ref, run.to.folder, name));
  if (run.move()) {
    follow_moved_rows(run, landed);
  } else if (auto disk = run.to_disk(landed.ref())) {
    indexer::insert_copied_folder_to_db(run.db, *disk);
  } else {
    record_listed_tree(run.db, run.to, landed);
  }
  announce_changed_accounts(run);
  return OperationResult{OperationResult::Success{1, {}}};
}

// Removes the source of a move once everything arrived; the reason it stayed otherwise.
std::optional<std::string> remove_source(const FolderRun& run, const store::Entry& landed,
                                         bool merged) {
  const auto to_disk = run.to_disk(landed.ref());
  // The source goes only once the copy's names are on disk too.
  if (to_disk) {
    if (auto flushed = platform::flush_volume(*to_disk); !flushed) {
      indexer::insert_copied_folder_to_db(run.db, *to_disk);
      return fmt::format("Failed to flush the copy to disk, so the source was kept: {}",
                         flushed.error().message());
    }
  }
  if (auto removed = run.from.store->remove(run.from.ref); !removed) {
    if (to_disk) indexer::insert_copied_folder_to_db(run.db, *to_disk);
    return fmt::format("Failed to remove source folder: {}", removed.error().message());
  }
  if (auto from_disk = run.from_disk(); from_disk && to_disk) {
    follow_moved_folder(run.db, *from_disk, *to_disk,
                        merged ? FolderArrival::kMerged : FolderArrival::kWhole);
    return std::nullopt;
  }
  forget_source_rows(run);
  if (to_disk) indexer::insert_copied_folder_to_db(run.db, *to_disk);
  return std::nullopt;
}

// A folder on this disk into a new folder on this disk: the tree is copied beside its target,
// flushed and renamed into place (copy_local_folder), so an interrupted copy never shows part of
// a tree under the target's name; a move then removes its source.
OperationResult copy_on_disk(const FolderRun& run, const fs::path& from, const fs::path& to,
                             const std::string& landing_path, ProgressReporter& reporter) {
  const OperationRecord record(
      run.db, run.move() ? std::vector{recorded_tree(from), recorded_tree(to)}
                         : std::vector{recorded_tree(to)});
  auto copied = copy_local_folder(from, to);
  if (!copied) {
    if (cut_by_cancel(copied.error())) return cancelled_transfer(reporter, 0, {}, {});
    emit_operation_progress(reporter, OperationStatus::kFailed, std::nullopt,
                            copied.error().message());
    return error_reply(copied.error().message());
  }
  if (!copied->skipped.empty()) {
    // What was not copied stays, and with it the folder of a move.
    std::vector<FailedItem> failed;
    for (const fs::path& entry : copied->skipped) {
      failed.push_back({entry.string(), std::string(kSkippedSpecialEntry)});
    }
    if (run.move()) {
      failed.push_back(
          {run.transfer.folder_path,
           fmt::format("Copied to the destination, but the original could not be removed: {} "
                       "of its items did not arrive",
                       copied->skipped.size())});
    }
    indexer::insert_copied_folder_to_db(run.db, to);
    announce_changed_accounts(run);
    std::vector<models::FileConflict> no_conflicts;
    return finish_file_transfer(reporter, no_conflicts, 1, std::move(failed), {});
  }
  std::optional<std::string> kept;
  if (run.move()) {
    kept = remove_source(run, {.path = landing_path, .name = "", .is_folder = true}, false);
  } else {
    indexer::insert_copied_folder_to_db(run.db, to);
  }
  announce_changed_accounts(run);
  emit_operation_progress(reporter, OperationStatus::kCompleted);
  return move_completion_result(1, run.transfer.folder_path, kept);
}

// Walks the source's listing into the folder the answer chose: the folder made or merged into
// (or `chosen`, already made or found), then every item on its own; a move removes its source
// only once everything arrived.
OperationResult walk_into(const FolderRun& run, const ClashAnswer& landing,
                          ProgressReporter& reporter,
                          std::optional<store::Entry> chosen = std::nullopt) {
  auto tree = read_tree(*run.from.store, run.from.ref, run.to.store->capabilities());
  if (!tree && cut_by_cancel(tree.error())) return cancelled_transfer(reporter, 0, {}, {});
  if (!tree) {
    emit_operation_progress(reporter, OperationStatus::kFailed, std::nullopt,
                            tree.error().message());
    return error_reply(tree.error().message());
  }
  reporter.total = items_in(*tree) + 1;
  const store::ItemRef landing_ref{store::child_path(run.to.folder.path, landing.name)};
  // Recorded while it is written, so that a process ended part-way has the folders' rows read
  // again at the next start.
  std::vector<persistence::RecordedFolder> recorded;
  if (auto disk = run.to_disk(landing_ref)) recorded.push_back(recorded_tree(*disk));
  if (auto disk = run.from_disk(); disk && run.move()) recorded.push_back(recorded_tree(*disk));
  const OperationRecord record(run.db, std::move(recorded));

  // Merging, the folder there is taken as it stands.
  Result<store::Entry> folder = [&]() -> Result<store::Entry> {
    if (chosen) return std::move(*chosen);
    if (landing.replace) {
      ASSIGN_OR_RETURN(auto found, run.to.store->stat(landing_ref));
      if (found) return std::move(*found);
    }
    return run.to.store->create_folder(run.to.folder, landing.name);
  }();
  if (!folder) {
    emit_operation_progress(reporter, OperationStatus::kFailed, std::nullopt,
                            folder.error().message());
    return error_reply(folder.error().message());
  }
  TreeCopy copy(*run.from.store, run.to, store::Replace::kYes, reporter, run.db);
  record_arrived(run.db, run.to, *folder);
  reporter.advance(landing.name);
  copy.fill(*tree, *folder, landing.replace);
  const uint64_t processed = copy.arrived() + 1;
  std::vector<FailedItem>& failed = copy.failed();
  if (current_work_cancelled()) {
    // What arrived stays, and a move keeps its whole source: nothing of it is removed.
    if (auto disk = run.to_disk(folder->ref())) indexer::insert_copied_folder_to_db(run.db, *disk);
    announce_changed_accounts(run);
    return cancelled_transfer(reporter, processed, std::move(failed), {});
  }
  std::optional<std::string> kept;
  if (run.move() && failed.empty()) {
    kept = remove_source(run, *folder, landing.replace);
  } else {
    if (run.move()) kept = fmt::format("{} of its items did not arrive", failed.size());
    if (auto disk = run.to_disk(folder->ref())) indexer::insert_copied_folder_to_db(run.db, *disk);
  }
  if (kept) {
    failed.push_back(
        {run.transfer.folder_path,
         fmt::format("Copied to the destination, but the original could not be removed: {}",
                     *kept)});
  }
  announce_changed_accounts(run);
  std::vector<models::FileConflict> no_conflicts;
  return finish_file_transfer(reporter, no_conflicts, processed, std::move(failed), {});
}

// Into a cloud account from another store: an empty folder of the name is filled as it is
// when the user gave no answer, one that holds items is a clash the user decides.
template <typename Stop>
OperationResult into_cloud_folder(const FolderRun& run, ProgressReporter& reporter,
                                  const Stop& stop) {
  const FolderTransfer& transfer = run.transfer;
  auto target = plan_cloud_folder_target(*run.to.store, run.to.folder, run.name,
                                         cloud_folder_plan(resolution_for(transfer)));
  if (!target) return stop(OperationStatus::kFailed, error_reply(target.error().message()));
  if (std::holds_alternative<CloudFolderTarget::NotEmpty>(target->value)) {
    return stop(OperationStatus::kCancelled,
                folder_conflict_reply(transfer.resolutions.has_value(), transfer.folder_path,
                                      destination_label(transfer.destination), run.name,
                                      reporter.operation_id, true));
  }
  if (std::holds_alternative<CloudFolderTarget::Skipped>(target->value)) {
    return stop(OperationStatus::kCompleted, OperationResult{OperationResult::Success{0, {}}});
  }
  auto& folder = std::get<CloudFolderTarget::Folder>(target->value);
  spdlog::info("folder transfer: source_id={} folder_path={} destination={}", transfer.source_id,
               transfer.folder_path, models::describe(transfer.destination));
  // A folder found with items in it is merged into; one known empty only receives.
  const ClashAnswer landing{Step::kPlace, folder.folder.name, !folder.known_empty};
  return walk_into(run, landing, reporter, std::move(folder.folder));
}

Result<OperationResult> run_folder_transfer(const FolderTransfer& transfer, OperationKind action,
                                            const RunningOperation& running, EventSink& events,
                                            const persistence::Database& db,
                                            const store::StoreRegistry& stores) {
  const std::string name = folder_name_of(transfer.folder_path);
  // Without a name of its own the folder would land on its destination itself.
  if (name.empty()) return error_reply("Cannot transfer the root folder of a source");
  ASSIGN_OR_RETURN(store::StoredFile from, source_folder(transfer, stores));
  auto to = destination_folder(transfer.destination, stores, db);
  if (!to) return error_reply(to.error().message());
  const bool same_store =
      from.store == to->store || (to->source_id && *to->source_id == transfer.source_id);
  FolderRun run{transfer, action, events, db, name, std::move(from), std::move(*to), same_store};
  const bool move = run.move();
  const store::Capabilities can = run.to.store->capabilities();
  const bool by_the_service =
      same_store && (move ? can.server_side_move : can.server_side_copy);

  const std::string landing_path = store::child_path(run.to.folder.path, name);
  if (same_store) {
    const auto from_disk = run.from_disk();
    const auto to_disk = run.to_disk(run.to.folder);
    const bool into_itself = lies_below(run.from.ref.path, run.to.folder.path) ||
                             (from_disk && to_disk && lies_within(*from_disk, *to_disk));
    if (into_itself) {
      return error_reply(move ? "Cannot move a folder into itself"
                              : "Cannot copy a folder into itself");
    }
  }
  if (auto disk = run.to_disk(run.to.folder)) platform::remove_abandoned_staging(*disk);

  // What the service does by itself shows no progress; a walk shows each item.
  ProgressReporter reporter{events, running.id, 0, 0, action};
  if (!by_the_service) emit_operation_progress(reporter, OperationStatus::kInProgress);
  auto stop = [&](OperationStatus status, OperationResult reply) {
    if (!by_the_service) emit_operation_progress(reporter, status);
    return reply;
  };

  auto source = run.from.store->stat(run.from.ref);
  if (source && (!*source || !(*source)->is_folder)) {
    return stop(OperationStatus::kFailed,
                error_reply(fmt::format("Source folder not found: {}", transfer.folder_path)));
  }
  if (!source) return stop(OperationStatus::kFailed, error_reply(source.error().message()));
  if (std::holds_alternative<Destination::Cloud>(transfer.destination.value) && !same_store) {
    return into_cloud_folder(run, reporter, stop);
  }
  auto existing = run.to.store->stat({landing_path});
  if (!existing) return stop(OperationStatus::kFailed, error_reply(existing.error().message()));
  ClashAnswer landing{Step::kPlace, name, false};
  // The same folder may be reached by another path (a link, a bind mount): it is never merged
  // into itself.
  const bool onto_itself = same_store && [&] {
    if (landing_path == run.from.ref.path) return true;
    auto from_disk = run.from_disk();
    auto landing_disk = run.to_disk({landing_path});
    return from_disk && landing_disk && paths_equal(*from_disk, *landing_disk);
  }();
  if (*existing) {
    auto answered = answer_clash(resolution_for(transfer), name, onto_itself, [&] {
      return unused_folder_name(*run.to.store, run.to.folder, name);
    });
    if (!answered) return stop(OperationStatus::kFailed, error_reply(answered.error().message()));
    landing = std::move(*answered);
    if (landing.step == Step::kAsk) {
      return stop(OperationStatus::kCancelled,
                  folder_conflict_reply(transfer.resolutions.has_value(), transfer.folder_path,
                                        destination_label(transfer.destination), name,
                                        reporter.operation_id, !onto_itself));
    }
    if (landing.step == Step::kLeave) {
      return stop(OperationStatus::kCompleted, OperationResult{OperationResult::Success{0, {}}});
    }
    if (landing.replace && !(*existing)->is_folder) {
      return stop(OperationStatus::kFailed,
                  error_reply(fmt::format("A file named \"{}\" already exists at the destination",
                                          name)));
    }
  }
  spdlog::info("folder transfer: source_id={} folder_path={} destination={}", transfer.source_id,
               transfer.folder_path, models::describe(transfer.destination));
  if (by_the_service && !landing.replace) {
    auto done = transfer_inside_store(run, landing.name);
    if (done || done.error().code() != ErrorCode::kUnsupported) {
      return done ? std::move(*done) : error_reply(done.error().message());
    }
    // The copy below does what the service could not; its progress starts now.
    emit_operation_progress(reporter, OperationStatus::kInProgress);
  } else if (by_the_service) {
    emit_operation_progress(reporter, OperationStatus::kInProgress);
  }
  const std::string landed_path = store::child_path(run.to.folder.path, landing.name);
  if (auto from_disk = run.from_disk(), to_disk = run.to_disk({landed_path});
      from_disk && to_disk && !landing.replace) {
    return copy_on_disk(run, *from_disk, *to_disk, landed_path, reporter);
  }
  return walk_into(run, landing, reporter);
}

Result<OperationResult> move_folder_locked(const FolderTransfer& transfer,
                                           const RunningOperation& running, EventSink& events,
                                           const persistence::Database& db,
                                           const store::StoreRegistry& stores) {
  const bool remote_folder = [&] {
    if (transfer.is_cloud || transfer.cloud_folder_id) return true;
    auto network = persistence::is_network_source(db, transfer.source_id);
    return network && *network;
  }();
  const SourceRootTarget root_target =
      remote_folder ? SourceRootTarget{SourceRootTarget::Remote{
                          transfer.source_id, transfer.cloud_folder_id, transfer.folder_path}}
                    : SourceRootTarget{SourceRootTarget::Local{transfer.folder_path}};
  if (auto refusal = refuse_source_root(db, root_target, "move")) {
    return error_reply(refusal->message);
  }
  if (!remote_folder) {
    if (auto refusal = refuse_outside_sources(db, transfer.folder_path, "move")) {
      return error_reply(std::move(*refusal));
    }
  }
  return run_folder_transfer(transfer, OperationKind::kMove, running, events, db, stores);
}

// The last component of an outside path; nullopt for a root or a path ending in "..".
std::optional<std::string> outside_item_name(const std::string& path) {
  const fs::path name = fs::path(path).lexically_normal().filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name.native();
}

// One outside file or folder on the disk store into the destination folder: a file as the copy's
// rule for files in the way says; a folder is made, or merged into the folder of its name.
void copy_outside_item(const store::Store& disk, const store::Entry& item, const StoreFolder& to,
                       TreeCopy& copy, const persistence::Database& db) {
  const store::Entry into{.path = to.folder.path, .name = "", .id = to.folder.id, .is_folder = true};
  const store::Capabilities can = to.store->capabilities();
  if (!item.is_folder) {
    copy.send_one(item, into);
  } else if (auto tree = read_tree(disk, item.ref(), can); !tree) {
    copy.failed().push_back({item.path, tree.error().message()});
  } else {
    // Merging, a folder of the name is taken as it stands.
    copy.fill({Tree{item, std::move(*tree)}}, into, /*merge=*/true);
  }
  if (auto landed = to.store->local_file({store::child_path(to.folder.path, item.name)})) {
    // What lands inside a local source is catalogued.
    if (item.is_folder) {
      indexer::insert_copied_folder_to_db(db, *landed);
    } else {
      insert_copied_file_to_db(db, *landed);
    }
  }
}

Result<OperationResult> copy_outside_locked(const std::vector<std::string>& source_paths,
                                            const Destination& destination,
                                            store::Replace files_in_the_way,
                                            const RunningOperation& running, EventSink& events,
                                            const persistence::Database& db,
                                            const store::StoreRegistry& stores) {
  if (source_paths.empty()) return OperationResult{OperationResult::Success{0, {}}};
  auto to = destination_folder(destination, stores, db);
  if (!to) return error_reply(to.error().message());
  auto there = to->store->stat(to->folder);
  if (!there) return error_reply(there.error().message());
  if (!*there) {
    return error_reply(fmt::format("Destination folder does not exist: {}",
                                   destination_label(destination)));
  }
  if (!(*there)->is_folder) {
    return error_reply(
        fmt::format("Destination is not a folder: {}", destination_label(destination)));
  }
  if (auto disk = to->store->local_file(to->folder)) platform::remove_abandoned_staging(*disk);
  std::vector<persistence::RecordedFolder> recorded;
  if (auto disk = to->store->local_file(to->folder)) recorded.push_back(recorded_entries(*disk));
  const OperationRecord record(db, std::move(recorded));

  const store::Store& disk = *stores.disk();
  ProgressReporter reporter{events, running.id, source_paths.size(), 0, OperationKind::kCopy};
  emit_operation_progress(reporter, OperationStatus::kInProgress);
  // Each item counts once on the progress card, whatever lies below it.
  NullEventSink quiet;
  ProgressReporter below{quiet, reporter.operation_id, 0, 0, OperationKind::kCopy};
  TreeCopy copy(disk, *to, files_in_the_way, below, db);
  std::vector<FailedItem>& failed = copy.failed();
  uint64_t processed = 0;
  for (const std::string& path : source_paths) {
    if (running.cancelled()) break;
    const auto name = outside_item_name(path);
    if (!name) {
      failed.push_back({path, "Unsupported file name"});
      continue;
    }
    auto entry = disk.stat({path});
    if (!entry || !*entry) {
      failed.push_back({path, "File not found"});
      continue;
    }
    reporter.advance(*name);
    if (!is_file_or_folder(path)) {
      log_skipped_special_entry(path);
      failed.push_back({path, std::string(kSkippedSpecialEntry)});
      continue;
    }
    store::Entry item = std::move(**entry);
    item.name = *name;
    const size_t failed_before = failed.size();
    copy_outside_item(disk, item, *to, copy, db);
    // An item counts as copied once it stands at the destination, even when part of a
    // folder's contents failed (those are listed on their own).
    const bool item_failed =
        std::any_of(failed.begin() + static_cast<std::ptrdiff_t>(failed_before), failed.end(),
                    [&](const FailedItem& f) { return f.path == item.path; });
    if (!item_failed) ++processed;
  }
  // The account is synchronised after every drop into it, whatever arrived: a failed upload
  // may still have left an item there.
  auto announce_account = [&] {
    if (const auto* cloud = std::get_if<Destination::Cloud>(&destination.value)) {
      events.emit(models::kCloudFilesChangedEvent,
                  Json(models::CloudFilesChanged{cloud->account_id}));
    }
  };
  if (running.cancelled()) {
    if (processed > 0) announce_account();
    return cancelled_transfer(reporter, processed, std::move(failed), {});
  }
  // The walk over the items ended: the card says so, and the reply says how each item fared.
  emit_operation_progress(reporter, OperationStatus::kCompleted);
  announce_account();
  if (failed.empty()) return OperationResult{OperationResult::Success{processed, {}}};
  if (processed > 0) {
    return OperationResult{OperationResult::PartialSuccess{processed, std::move(failed), {}}};
  }
  std::vector<std::string> parts;
  for (const auto& item : failed) parts.push_back(fmt::format("{}: {}", item.path, item.error));
  return error_reply(fmt::format("All files failed to copy: {}", fmt::join(parts, ", ")));
}

std::vector<int64_t> folder_affected_sources(const FolderTransfer& transfer,
                                             const persistence::Database& db) {
  std::vector<int64_t> affected{transfer.source_id};
  if (auto destination = destination_source_id(db, transfer.destination);
      destination && *destination != transfer.source_id) {
    affected.push_back(*destination);
  }
  return affected;
}

}  // namespace

Result<OperationResult> copy_folder_to(const FolderTransfer& transfer, EventSink& events,
                                       const persistence::Database& db,
                                       const store::StoreRegistry& stores,
                                       const LockManager& lock) {
  return run_operation(lock, events, db, folder_affected_sources(transfer, db),
                       OperationKind::kCopy, 0, [&](const RunningOperation& running) {
                         return run_folder_transfer(transfer, OperationKind::kCopy, running, events,
                                                    db, stores);
                       });
}

Result<OperationResult> copy_outside_items(const std::vector<std::string>& source_paths,
                                           const Destination& destination,
                                           store::Replace files_in_the_way, EventSink& events,
                                           const persistence::Database& db,
                                           const store::StoreRegistry& stores,
                                           const LockManager& lock) {
  std::vector<int64_t> affected;
  if (auto id = destination_source_id(db, destination)) affected.push_back(*id);
  return run_operation(lock, events, db, affected, OperationKind::kCopy, source_paths.size(),
                       [&](const RunningOperation& running) {
                         return copy_outside_locked(source_paths, destination, files_in_the_way,
                                                    running, events, db, stores);
                       });
}

Result<OperationResult> move_folder_to(const FolderTransfer& transfer, EventSink& events,
                                       const persistence::Database& db,
                                       const store::StoreRegistry& stores,
                                       const LockManager& lock) {
  return run_operation(lock, events, db, folder_affected_sources(transfer, db),
                       OperationKind::kMove, 0, [&](const RunningOperation& running) {
                         return move_folder_locked(transfer, running, events, db, stores);
                       });
}

}  // namespace kendrivel::operations
