/*
 * Helpers for the commands that copy, move and change local files. Before the work,
 * collect_affected_sources and destination_source_id turn files, paths and destinations into
 * source ids, the form in which run_locked takes its list. During the work,
 * plan_local_folder_target decides where a folder lands, and insert_copied_file_to_db and
 * follow_moved_file bring the catalogue in line with the disk. Afterwards
 * settle_leftover_conflicts, folder_conflict_reply and move_completion_result shape the reply.
 * Nothing is kept between calls, and catalogue failures after a file operation are logged rather
 * than returned, since the files are already in place.
 */
#include "commands/transfer_steps.h"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "operations/conflict.h"
#include "persistence/files.h"
#include "persistence/operation_writers.h"
#include "persistence/paths.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::commands {

namespace {

// A linear search keeps the first-seen order, which a set would lose.
void append_once(std::vector<int64_t>& ids, int64_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// Both separators count, so "C:\docs\a.txt" and "docs/a.txt" each give "a.txt". A path without a
// separator comes back whole.
std::string last_component_text(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string to_forward_slashes(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// A trailing slash leaves filename() empty, so "/a/b/" falls back to the parent's last component
// and gives "b". "/" has no name at either step and comes back whole.
std::string entry_name(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") {
    name = path.parent_path().filename().native();
  }
  // Bytes that are not UTF-8 cannot go out as a name, so the whole path is returned in lossy form
  // instead.
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
    return lossy_utf8(path.native());
  }
  return name;
}

// Needs the catalogue rows as they stand before the work: once a file's row is deleted its source
// can no longer be looked up, and once it is relocated the lookup gives the new source. A file and
// a path in the same source add its id only once.
std::vector<int64_t> collect_affected_sources(const persistence::Database& db,
                                              std::span<const int64_t> file_ids,
                                              std::span<const std::string> paths) {
  std::vector<int64_t> affected;
  for (int64_t id : file_ids) {
    if (auto file = persistence::get_file_by_id(db, id)) append_once(affected, file->source_id);
  }
  for (const std::string& path : paths) {
    if (auto source =
            persistence::resolve_local_path(db, path, persistence::PathMatchMode::kWithin)) {
      append_once(affected, source->id);
    }
  }
  return affected;
}

// A local destination belongs to the source that contains its path, a cloud one is found by
// account and provider name, and a network one carries its source id itself, which is returned
// without a lookup. A local or cloud destination that matches no source gives nullopt.
std::optional<int64_t> destination_source_id(const persistence::Database& db,
                                             const models::Destination& destination) {
  using models::Destination;
  if (const auto* local = std::get_if<Destination::Local>(&destination.value)) {
    auto source =
        persistence::resolve_local_path(db, local->path, persistence::PathMatchMode::kWithin);
    if (!source) return std::nullopt;
    return source->id;
  }
  if (const auto* cloud = std::get_if<Destination::Cloud>(&destination.value)) {
    auto id = persistence::find_cloud_source_id(
        db, cloud->account_id,
        cloud->provider == models::CloudProvider::kDropbox ? "dropbox" : "onedrive");
    if (!id) return std::nullopt;
    return *id;
  }
  return static_cast<int64_t>(std::get<Destination::Network>(destination.value).source_id);
}

std::optional<models::OperationResult> settle_leftover_conflicts(
    std::vector<models::FileConflict>& conflicts, uint64_t processed,
    const std::string& operation_id, std::vector<models::FailedItem>& failed) {
  if (conflicts.empty()) return std::nullopt;
  // The conflicts reply has no place for a processed count, so it is used only when nothing was
  // done. With 2 conflicts and 0 processed the caller gets both back as conflicts; with 3
  // processed they become 2 failed items and the caller goes on to build its own reply.
  if (processed == 0) {
    return models::OperationResult{models::OperationResult::Conflicts{conflicts, operation_id}};
  }
  for (const auto& conflict : conflicts) {
    failed.push_back(
        {conflict.source_path,
         fmt::format("\"{}\" already exists at the destination and was left alone — retry to "
                     "resolve it",
                     last_component_text(conflict.destination_path))});
  }
  // Emptied because each conflict now stands in the failed list; keeping both would report an item
  // twice.
  conflicts.clear();
  return std::nullopt;
}

// The destination path is built for display from the label, so "Photos" and "2024" give
// "Photos/2024".
models::FileConflict folder_conflict_entry(const std::string& source_path,
                                           std::string_view destination_label,
                                           std::string_view folder_name, bool can_replace) {
  models::FileConflict conflict;
  conflict.source_path = source_path;
  conflict.destination_path = fmt::format("{}/{}", destination_label, folder_name);
  conflict.is_folder = true;
  conflict.can_replace = can_replace;
  return conflict;
}

models::OperationResult folder_conflict_reply(bool resolutions_given,
                                              const std::string& source_path,
                                              std::string_view destination_label,
                                              std::string_view folder_name,
                                              const std::string& operation_id, bool can_replace) {
  using R = models::OperationResult;
  if (!resolutions_given) {
    return {R::Error{fmt::format("Folder '{}' already exists at destination", folder_name)}};
  }
  // The list holds a single entry, because the folder clashes as a whole and not file by file.
  return {R::Conflicts{
      {folder_conflict_entry(source_path, destination_label, folder_name, can_replace)},
      operation_id}};
}

// The answer matters only when the target exists; a free target is New even if an answer was
// given.
LocalFolderTarget plan_local_folder_target(const std::filesystem::path& target,
                                           std::optional<models::ConflictResolution> resolution) {
  using models::ConflictResolution;
  if (!platform::entry_exists(target)) return {LocalFolderTarget::New{target}};
  if (!resolution) return {LocalFolderTarget::Conflict{}};
  switch (*resolution) {
    case ConflictResolution::kKeepBoth:
      // Keeping both means a new folder under an unused name. When none is found the clash goes
      // back to the user instead of falling through to a merge.
      if (auto free = operations::unused_local_folder_path(target)) {
        return {LocalFolderTarget::New{*free}};
      }
      return {LocalFolderTarget::Conflict{}};
    case ConflictResolution::kSkip:
      return {LocalFolderTarget::Skip{}};
    case ConflictResolution::kReplace:
      // Replacing a folder does not plan its removal: it becomes a Merge into the folder that is
      // already there.
      break;
  }
  return {LocalFolderTarget::Merge{target}};
}

// The copy has arrived in either case, so the processed count is the same; a failed removal only
// adds one failed item, naming the path and the reason.
models::OperationResult move_completion_result(uint64_t processed, const std::string& path,
                                               const std::optional<std::string>& removal_failure) {
  using R = models::OperationResult;
  if (!removal_failure) return {R::Success{processed, {}}};
  return {R::PartialSuccess{
      processed,
      {{path, fmt::format("Copied to the destination, but the original could not be removed: {}",
                          *removal_failure)}},
      {}}};
}

// The file is already on disk when this runs, so a catalogue failure is only logged and the copy
// still counts as done.
void insert_copied_file_to_db(const persistence::Database& db, const std::filesystem::path& path) {
  const std::string text = to_forward_slashes(path.native());
  if (auto recorded = persistence::upsert_copied_file(db, text); !recorded) {
    spdlog::warn("upsert_copied_file: {}", recorded.error().message());
  }
}

void follow_moved_file(const persistence::Database& db, int64_t file_id, int64_t source_id,
                       const std::filesystem::path& to) {
  const std::string path = to_forward_slashes(to.native());
  auto target = persistence::resolve_local_path(db, path, persistence::PathMatchMode::kWithin);
  // Links are followed, so the size and time recorded are those of what a link points to.
  auto info = platform::entry_info(to, platform::Links::kFollow);
  Status followed;
  // The row can follow only if a local source holds the new path, the entry can be read there and
  // the path is valid UTF-8. If one of these fails, the row is deleted, as it would go on naming
  // the old place.
  if (target && info && is_valid_utf8(path)) {
    const std::string name = persistence::final_component(path).value_or("");
    // The row is updated under its own file_id rather than deleted and inserted anew, since a new
    // id would lose the tags and labels. A modification time before 1970 is stored as 0.
    auto moved = persistence::relocate_file_row(
        db, {file_id, source_id, target->id, name, persistence::extension_of(name), path,
             persistence::parent_path_of(path), static_cast<int64_t>(info->size),
             std::max<int64_t>(info->modified, 0)});
    if (moved) return;
    // A failed relocation is only logged; the row is not deleted, so its tags are not thrown away
    // over a database error.
    followed = fail(moved.error().message());
  } else {
    followed = persistence::delete_files_from_index(db, {file_id});
  }
  if (!followed) spdlog::warn("follow_moved_file: {}: {}", path, followed.error().message());
}

}  // namespace kendrivel::commands
