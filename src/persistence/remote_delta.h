// The writers that turn pages of remote changes (cloud deltas, network listings) into `files`
// and `folders` rows: one page applied in one transaction, the pruning of files a complete
// listing no longer reports, and the row of a file a file operation has just created remotely.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "persistence/store.h"

namespace kendrivel::persistence {

// One item of a change page.
struct RemoteChange {
  std::optional<int64_t> size;         // absent is written as 0
  std::optional<int64_t> modified_at;  // Unix seconds; absent is written as 0
  std::string remote_id;
  std::string name;
  std::string path;  // "/"-separated, within the source
  std::optional<std::string> mime_type;
  bool deleted = false;
  bool is_folder = false;
  // Feeds tracked by id (OneDrive): the parent's id, and whether this is the drive's root. Their
  // path is left empty and derived from the chain of parents.
  std::optional<std::string> parent_id;
  bool is_root = false;
};

// Longest chain of folders below a source's root that the catalogue takes, as for WebDAV: a
// deeper item is refused on its own.
inline constexpr size_t kMaxRemoteDepth = 64;

// Whether a remote name can be a catalogue name: not empty, not "." or "..", no "/" or NUL,
// valid UTF-8.
bool is_catalogue_name(std::string_view name);

// Counters the caller owns across the pages of a run.
struct DeltaCounts {
  int64_t added = 0;
  int64_t updated = 0;
  int64_t deleted = 0;
  int64_t skipped = 0;  // items refused: a name or path the catalogue cannot hold, too deep
};

// The source's compiled ignore patterns: true when one of them matches the whole text.
class IgnoreGlobs {
 public:
  virtual ~IgnoreGlobs() = default;
  virtual bool matches(std::string_view text) const = 0;
};

// Whether a glob matches the name or any non-empty "/"-separated component of the path.
bool is_excluded_remote_path(std::string_view path, std::string_view name,
                             const IgnoreGlobs& globs);

// Applies one page in order, all or nothing. Deletions are applied even for ignored paths; files
// are matched by remote id first (a remote rename keeps the row, its tags and labels), then by
// path. Folder paths and file remote ids seen are added to the optional sets.
Status apply_cloud_delta_batch(const Database& db, int64_t source_id,
                               std::span<const RemoteChange> items, const IgnoreGlobs* ignore,
                               DeltaCounts& counts, int64_t now,
                               std::set<std::string>* seen_folder_paths,
                               std::set<std::string>* seen_remote_ids);

// Applies one page of a feed tracked by id (OneDrive), all or nothing, in any order: items
// are kept by id with their parent's id beside the catalogue (`drive_items`), and an item's
// path is its parent's path and its name. An item whose parent has not arrived yet waits without
// a row until it does, in this page or a later one; the same item twice counts once, as its last
// occurrence; a folder renamed or moved takes every row below it along in the same transaction
// (rows keep their ids, so tags and labels follow); a deleted item may carry only its id. Items
// whose name the catalogue cannot hold, or that lie deeper than kMaxRemoteDepth, are refused
// one by one and logged. The remote ids of the page go to `seen_remote_ids`.
Status apply_drive_delta_batch(const Database& db, int64_t source_id,
                               std::span<const RemoteChange> items, const IgnoreGlobs* ignore,
                               DeltaCounts& counts, int64_t now,
                               std::set<std::string>* seen_remote_ids);

// Whether the source has items kept by id: a source catalogued without them needs a full
// listing before a delta can be applied.
Result<bool> has_drive_items(const Database& db, int64_t source_id);

// The catalogued folder paths of the source's items kept by id whose ids are in `ids`, for the
// folder reconciliation after a full listing.
Result<std::set<std::string>> drive_folder_paths(const Database& db, int64_t source_id,
                                                 const std::set<std::string>& ids);

// After a complete listing: deletes the source's files whose remote id was not seen, 500 ids per
// statement, and its items kept by id that were not seen. Rows without a remote id stay. Answers
// the rows the deletes removed.
Result<int64_t> prune_missing_remote_ids(const Database& db, int64_t source_id,
                                         const std::set<std::string>& seen_remote_ids);

// After a complete listing: the source's folder rows made to match the folders it reported.
// Rows no longer reported are removed (their files stay: pruning them is the caller's next
// step), reported folders that have no row, or whose stored parent path is wrong, are written.
// Both steps go in chunks of 1,000 paths, one transaction each, so the writer is never held for
// long; a failing chunk stops the work there. Answers the paths handled by each step.
struct FolderReconciliation {
  int64_t removed = 0;
  int64_t upserted = 0;
};
Result<FolderReconciliation> reconcile_folders(const Database& db, int64_t source_id,
                                               const std::set<std::string>& remote_folders,
                                               int64_t now);

// Writes the row of one file at a path (updating the row already there); answers its id.
Result<int64_t> upsert_cloud_file_row(const Database& db, int64_t source_id, std::string_view path,
                                      std::string_view name,
                                      const std::optional<std::string>& extension, int64_t size,
                                      int64_t modified_at, std::string_view remote_id,
                                      const std::optional<std::string>& mime_type,
                                      std::string_view parent_path);

// Records a file just created remotely by a copy, move, upload or import; answers its row's id.
Result<int64_t> insert_cloud_file(const Database& db, int64_t source_id, std::string_view remote_id,
                                  std::string_view name, std::string_view path, int64_t size,
                                  std::optional<int64_t> modified_at,
                                  const std::optional<std::string>& mime_type);

}  // namespace kendrivel::persistence
