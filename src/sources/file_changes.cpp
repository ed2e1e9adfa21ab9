/*
 * Applies reported file changes to the catalogue, either as a batch or one at a time. Both ways
 * translate the change text, require the path to lie inside the source's folder, and look at the
 * disk before writing rows. The batch turns every input into an observation first and hands them
 * all over together, so a bad path becomes a failed entry; the single call returns its first error
 * instead. The source's count is emitted after the rows are written.
 */
#include "sources/file_changes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "indexer/archive.h"
#include "indexer/source_counts.h"
#include "persistence/file_changes.h"
#include "persistence/operation_writers.h"
#include "persistence/paths.h"
#include "persistence/row_writers.h"
#include "persistence/sources.h"
#include "platform/hidden.h"

namespace kendrivel::sources {
namespace {

using persistence::DiskFile;
using persistence::ObservedChange;
using Kind = ObservedChange::Kind;

enum class ChangeType { kWritten, kDeleted, kFolderCreated, kOther };

// Exact texts, case included.
ChangeType change_type_of(std::string_view text) {
  // Both texts lead to the same fresh read of the disk, so a file reported as created may already
  // have a row and a modified one may have none.
  if (text == "created" || text == "modified") return ChangeType::kWritten;
  if (text == "deleted") return ChangeType::kDeleted;
  if (text == "dir_created") return ChangeType::kFolderCreated;
  return ChangeType::kOther;
}

// A regular file read from the disk (links followed), nullopt for anything else, or the reason
// it cannot be catalogued.
Result<std::optional<DiskFile>> read_disk_file(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return fail("Failed to read metadata of {}: {}", path, std::strerror(errno));
  }
  // An empty optional is not an error: callers skip a folder or a device, but report a path that
  // cannot be read.
  if (!S_ISREG(st.st_mode)) return std::optional<DiskFile>();
  if (st.st_mtim.tv_sec < 0) return fail("Modification time of {} lies before 1970", path);
  DiskFile file;
  file.name = persistence::final_component(path).value_or(std::string());
  file.extension = persistence::extension_of(file.name);
  file.size = static_cast<int64_t>(st.st_size);
  file.modified_at = static_cast<int64_t>(st.st_mtim.tv_sec);
  file.is_hidden = platform::is_hidden_path(path);
  file.is_archive = indexer::archive_kind_of(path) != indexer::ArchiveKind::kNotArchive;
  return std::optional<DiskFile>(std::move(file));
}

// Links are followed, and a path that cannot be read counts as no folder.
bool is_folder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of a local source, which every changed path must lie strictly inside, written
// without "." or ".." components; nullopt for a source that is unknown or not local.
Result<std::optional<std::string>> source_folder(const persistence::Database& db,
                                                 int64_t source_id) {
  ASSIGN_OR_RETURN(auto source, persistence::get_source(db, source_id));
  if (!source || !(source)->local()) return std::optional<std::string>();
  return std::optional<std::string>((source)->local()->path);
}

bool lies_inside(std::string_view path, const std::optional<std::string>& folder) {
  if (!folder) return false;
  // For the folder "/data/a", "/data/a/x" passes, "/data/ab/x" fails because the character after
  // the prefix is no slash, and "/data/a/" fails because nothing follows it.
  if (path.size() <= folder->size() + 1 || !path.starts_with(*folder) ||
      path[folder->size()] != '/') {
    return false;
  }
  // The prefix test alone would let "/data/a/../b" through; its normalised form differs from the
  // text, so it is refused.
  return persistence::lexically_absolute(path) == path;
}

ObservedChange observe(const models::FileChangeInput& input,
                       const std::optional<std::string>& folder) {
  ObservedChange change;
  change.path = input.path;
  const ChangeType type = change_type_of(input.change_type);
  // An unknown type keeps the default kind and is neither checked against the folder nor looked up
  // on the disk.
  if (type == ChangeType::kOther) return change;
  // Checked before any disk access, so a path outside the folder is never read.
  if (!lies_inside(input.path, folder)) {
    change.kind = Kind::kFailed;
    return change;
  }
  switch (type) {
    case ChangeType::kDeleted: {
      change.kind = Kind::kDeleted;
      const std::string parent = persistence::parent_path_of(input.path);
      // The source's own folder is not strictly inside itself: for "/data/a", deleting "/data/a/x"
      // gives false, while deleting "/data/a/d/x" gives true as long as "d" is still a folder.
      change.parent_is_folder = lies_inside(parent, folder) && is_folder(parent);
      break;
    }
    case ChangeType::kFolderCreated:
      change.kind = Kind::kFolderCreated;
      break;
    case ChangeType::kWritten: {
      // Three results are told apart: a read error, such as a file that has vanished since the
      // report, something that is no regular file, and a file with its details.
      auto file = read_disk_file(input.path);
      if (!file) {
        change.kind = Kind::kFailed;
      } else if (!*file) {
        change.kind = Kind::kSkipped;
      } else {
        change.kind = Kind::kFile;
        change.file = std::move(**file);
      }
      break;
    }
    case ChangeType::kOther:
      break;
  }
  return change;
}

}  // namespace

Result<models::FileChangeSummary> batch_sync_file_changes(
    const persistence::Database& db, EventSink& events, int64_t source_id,
    std::span<const models::FileChangeInput> changes) {
  ASSIGN_OR_RETURN(auto folder, source_folder(db, source_id));
  std::vector<ObservedChange> observed;
  observed.reserve(changes.size());
  // Every disk read is finished before the rows are touched, and the observations keep the order
  // of the input.
  for (const models::FileChangeInput& change : changes) observed.push_back(observe(change, folder));
  auto summary = persistence::apply_file_changes(db, source_id, observed);
  if (!summary) return summary;
  indexer::emit_source_count(events, db, source_id);
  return summary;
}

Status sync_file_change(const persistence::Database& db, EventSink& events, int64_t source_id,
                        std::string_view path_text, std::string_view change_type) {
  const std::string path(path_text);
  const ChangeType type = change_type_of(change_type);
  // An unknown type skips the folder check, changes no row and still reaches the count at the end.
  if (type != ChangeType::kOther) {
    ASSIGN_OR_RETURN(auto folder, source_folder(db, source_id));
    // An unknown or non-local source has no folder, so it fails here as well.
    if (!lies_inside(path, folder)) return fail("Path is not inside the source's folder: {}", path);
  }
  switch (type) {
    case ChangeType::kDeleted: {
      // The file row with its members, or a folder's whole subtree.
      RETURN_IF_ERROR(persistence::delete_subtree_rows(db, source_id, path));
      (void)persistence::delete_folder_subtree(db, source_id, path);
      break;
    }
    case ChangeType::kWritten: {
      ASSIGN_OR_RETURN(auto file, read_disk_file(path));
      // Nothing regular at the path counts as success, and whatever row the catalogue has for it
      // stays untouched.
      if (!file) return {};
      RETURN_IF_ERROR(persistence::apply_file_change(db, source_id, path, *file));
      break;
    }
    // The result of the folder write is ignored, so this case succeeds even if the write fails,
    // and it returns before the count is emitted.
    case ChangeType::kFolderCreated:
      (void)persistence::upsert_folder(db, source_id, path,
                                       persistence::final_component(path).value_or(std::string()));
      return {};
    case ChangeType::kOther:
      break;
  }
  indexer::emit_source_count(events, db, source_id);
  return {};
}

}  // namespace kendrivel::sources
