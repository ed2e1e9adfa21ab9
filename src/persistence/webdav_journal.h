// What the WebDAV walk remembers of a source between syncs: the server's observed capabilities
// with the identity they belong to, the count of syncs since the last full walk, and folder
// entity tags, committed (of the last finished sync; the only ones pruning trusts) and pending
// (this run's, promoted only when the run finishes).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "persistence/store.h"

namespace kendrivel::persistence {

struct WebDavSourceRow {
  std::string capabilities;  // JSON, as the connector wrote it
  std::string identity_fingerprint;
  uint32_t syncs_since_full_walk = 0;  // a stored negative count reads as 0
};

Result<std::optional<WebDavSourceRow>> read_webdav_source_state(const Database& db,
                                                                int64_t source_id);

// Inserts the row with a count of 0, or updates capabilities, fingerprint and probe time and
// keeps the count.
Status upsert_webdav_source_state(const Database& db, int64_t source_id,
                                  std::string_view capabilities, std::string_view fingerprint,
                                  std::string_view probed_at);

Status set_syncs_since_full_walk(const Database& db, int64_t source_id, uint32_t count);

Result<std::map<std::string, std::string>> read_committed_folder_etags(const Database& db,
                                                                       int64_t source_id);

Status clear_pending_folder_etags(const Database& db, int64_t source_id);

// The committed and pending tags and the state row, in one transaction.
Status clear_webdav_state(const Database& db, int64_t source_id);

// (path, ETag) pairs into the pending table in one transaction; a later pair for a path wins.
Status stage_folder_etags(const Database& db, int64_t source_id,
                          const std::vector<std::pair<std::string, std::string>>& etags);

// Pending tags into the committed table, the pending ones cleared, and the committed tags of
// folders the catalogue no longer has (the root's always kept) dropped; one transaction.
// Answers how many committed rows the promotion wrote.
Result<int64_t> promote_folder_etags(const Database& db, int64_t source_id);

// One entry directly inside a folder of a remote source, as the last applied listing left it.
struct RemoteMember {
  std::string path;
  bool is_folder = false;
  int64_t size = 0;
  int64_t modified_at = 0;

  bool operator==(const RemoteMember&) const = default;
  auto operator<=>(const RemoteMember&) const = default;
};

// The files and folders the catalogue holds directly inside the folder, ordered by path.
Result<std::vector<RemoteMember>> read_remote_folder_members(const Database& db, int64_t source_id,
                                                             std::string_view folder_path);

}  // namespace kendrivel::persistence
