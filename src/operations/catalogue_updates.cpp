/*
 * Keeps catalogue rows in step with copies and moves already made on the local disk. Paths are
 * first turned into forward-slash text, the form handed to the persistence calls that find sources
 * and rows. A move first tries to carry the existing rows to the new place; a file falls back to
 * removing its row, a folder to dropping the old subtree and indexing the new one. Failures here
 * are logged or passed over, since the disk has already changed.
 */
#include "operations/catalogue_updates.h"

#include <algorithm>
#include <string>

#include <spdlog/spdlog.h>

#include "indexer/copied_folder.h"
#include "operations/path_text.h"
#include "persistence/files.h"
#include "persistence/operation_writers.h"
#include "persistence/paths.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "util/text.h"

namespace kendrivel::operations {

namespace fs = std::filesystem;

namespace {

// Rows of the old place go only when the folder is gone from it.
void forget_moved_away(const persistence::Database& db, const fs::path& from) {
  // The disk is not checked here, so the caller must know the folder has left. Without a local
  // source for the old path nothing is deleted, and a failed delete is ignored.
  const std::string old_path = to_forward_slashes(from.native());
  if (auto source = persistence::local_source_id_of(db, old_path)) {
    (void)persistence::delete_folder_subtree(db, *source, old_path);
    (void)persistence::delete_subtree_rows(db, *source, old_path);
  }
}

}  // namespace

std::optional<int64_t> insert_copied_file_to_db(const persistence::Database& db,
                                                const fs::path& path) {
  const std::string text = to_forward_slashes(path.native());
  if (auto recorded = persistence::upsert_copied_file(db, text); !recorded) {
    spdlog::warn("upsert_copied_file: {}", recorded.error().message());
    return std::nullopt;
  }
  // The id is looked up by path afterwards; an empty answer gives none without a warning.
  auto ids = persistence::file_ids_for_paths(db, {text});
  if (!ids || ids->empty()) return std::nullopt;
  return ids->front().id;
}

bool follow_moved_file(const persistence::Database& db, int64_t file_id, int64_t source_id,
                       const fs::path& to) {
  const std::string path = to_forward_slashes(to.native());
  auto target = persistence::resolve_local_path(db, path, persistence::PathMatchMode::kWithin);
  auto info = platform::entry_info(to, platform::Links::kFollow);
  Status followed;
  // All three must hold to keep the row: a source around the new path, a readable entry there, and
  // a path that is valid UTF-8. Otherwise the row is deleted.
  if (target && info && is_valid_utf8(path)) {
    const std::string name = persistence::final_component(path).value_or("");
    // Size and time are read afresh from the moved entry; a negative time such as -5 is stored as
    // 0.
    auto moved = persistence::relocate_file_row(
        db, {file_id, source_id, target->id, name, persistence::extension_of(name), path,
             persistence::parent_path_of(path), static_cast<int64_t>(info->size),
             std::max<int64_t>(info->modified, 0)});
    if (moved) return true;
    // A failed relocation is only logged and does not delete the row, so false does not prove the
    // row is gone.
    followed = std::unexpected(moved.error());
  } else {
    followed = persistence::delete_files_from_index(db, {file_id});
  }
  if (!followed) spdlog::warn("follow_moved_file: {}: {}", path, followed.error().message());
  return false;
}

void follow_moved_folder(const persistence::Database& db, const fs::path& from, const fs::path& to,
                         FolderArrival arrival) {
  const std::string old_path = to_forward_slashes(from.native());
  const std::string new_path = to_forward_slashes(to.native());
  auto from_source = persistence::local_source_id_of(db, old_path);
  auto to_source = persistence::local_source_id_of(db, new_path);
  if (from_source && to_source) {
    auto moved = arrival == FolderArrival::kWhole
                     ? persistence::relocate_folder_rows(db, *from_source, *to_source, old_path,
                                                         new_path, entry_name(to))
                     : persistence::merge_moved_folder_rows(db, *from_source, *to_source, old_path,
                                                            new_path);
    if (moved) {
      // A merge left the moved-in folders without rows; another source may hide what this one
      // shows.
      if (arrival == FolderArrival::kMerged || *from_source != *to_source) {
        indexer::insert_copied_folder_to_db(db, to);
      }
      return;
    }
  }
  // Reached when either path has no local source or moving the rows failed.
  forget_moved_away(db, from);
  indexer::insert_copied_folder_to_db(db, to);
}

}  // namespace kendrivel::operations
