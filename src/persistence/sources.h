// The source store: every read and write of `sources` rows that the rest of the system makes
// (lookups, the visible list, inserts of the three kinds, renames, patterns, status and cursors).
// Reads take a pooled connection; writes run one statement under the writer lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/source.h"
#include "persistence/store.h"
#include "util/clock.h"
#include "util/result.h"

namespace kendrivel::persistence {

using models::CloudProvider;
using models::Source;
using models::SyncStatus;

// The text commands answer for an id that names no source.
inline constexpr const char* kSourceNotFound = "Source not found";

// Full-row lookups: the source, nullopt when no row matches, or the error text.
Result<std::optional<Source>> get_source(const Database& db, int64_t source_id);
// Exact, case-sensitive comparison of the stored folder text.
Result<std::optional<Source>> find_local_source_by_path(const Database& db, std::string_view path);
// Any kind and any status: a cloud account id or a network source's canonical endpoint.
Result<std::optional<Source>> find_source_by_account(const Database& db,
                                                     std::string_view account_id);
// The source when one of its own `files` rows carries the remote id: two sources may hold the
// same remote id (a network file's is its path), so a remote file is named by both.
Result<std::optional<Source>> source_of_remote_file(const Database& db, int64_t source_id,
                                                    std::string_view remote_id);

// Every source that is not disconnected, ordered by name without regard to ASCII case. One row
// that cannot be read fails the whole list.
Result<std::vector<Source>> select_visible_sources(Connection& conn);
// select_visible_sources on a pooled connection, failures as their text.
Result<std::vector<Source>> load_sources(const Database& db);
// Every local source, whatever its status.
Result<std::vector<Source>> select_local_sources(const Database& db);
// The folders of the local sources that are neither being removed nor disconnected.
Result<std::vector<std::string>> active_local_source_paths(const Database& db);
// True when a tag or a colour label sits on any file of the source, archive members included.
Result<bool> source_has_user_metadata(const Database& db, int64_t source_id);

// Partial lookups of one source; a missing row is the no-row error.
struct CloudSourceInfo {
  std::string account_id;
  CloudProvider provider = CloudProvider::kOneDrive;
};
struct SourceBrief {
  int64_t id = 0;
  std::string name;
  std::string type;
};
Result<CloudSourceInfo> query_cloud_source_info(const Database& db, int64_t source_id);
// True exactly when the source's type is "network"; a missing row or type answers false.
Result<bool> is_network_source(const Database& db, int64_t source_id);
Result<int64_t> find_cloud_source_id(const Database& db, std::string_view account_id,
                                     std::string_view provider);
Result<SourceBrief> get_source_brief(const Database& db, int64_t source_id);
// nullopt when the id names no cloud source; other failures as "Failed to get cloud source
// info: <cause>".
Result<std::optional<CloudSourceInfo>> get_cloud_source_info(const Database& db, int64_t source_id);
// nullopt for a missing row and for every failure alike.
std::optional<int64_t> cloud_source_id_for_account(const Database& db, std::string_view account_id,
                                                   CloudProvider provider);

// Inserts answer the new record, built from the arguments without reading the row back.
Result<Source> insert_local_source(const Database& db, std::string_view name, std::string_view path,
                                   const std::vector<std::string>& ignore_patterns,
                                   const Clock& clock = system_clock());
Result<Source> insert_cloud_source(const Database& db, std::string_view name,
                                   CloudProvider provider, std::string_view account_id,
                                   const std::optional<std::string>& email,
                                   const Clock& clock = system_clock());
Result<Source> insert_network_source(const Database& db, std::string_view name,
                                     std::string_view protocol, std::string_view canonical_endpoint,
                                     std::string_view display_endpoint,
                                     const Json& connector_config,
                                     const std::optional<std::string>& credential_key,
                                     const Clock& clock = system_clock());

// Updates answer kSourceNotFound when no row changed, except where noted.
Status rename_source_row(const Database& db, int64_t source_id, std::string_view name);
Status set_ignore_patterns(const Database& db, int64_t source_id,
                           const std::vector<std::string>& patterns);
// Silent success for a missing row.
Status update_network_source_row(const Database& db, int64_t source_id, std::string_view name,
                                 const Json& connector_config,
                                 const std::optional<std::string>& credential_key);
// The message is logged, never stored: the status alone records a failure.
Status set_sync_status(const Database& db, int64_t source_id, SyncStatus status,
                       const std::optional<std::string>& error_message = std::nullopt);
// Silent success for a missing row.
Status set_delta_token(const Database& db, int64_t source_id,
                       const std::optional<std::string>& cursor);
// The last write of a completed remote synchronisation: cursor, time and status idle together
// (a source being removed stays "removing").
Status finish_remote_sync(const Database& db, int64_t source_id,
                          const std::optional<std::string>& cursor,
                          const Clock& clock = system_clock());
// The same for a run whose service gave no cursor at its end: the cursor stored before (or
// checkpointed during the run) stays for the next run to continue from.
Status finish_remote_sync_keeping_cursor(const Database& db, int64_t source_id,
                                         const Clock& clock = system_clock());
// Marks the source "syncing" for one run, in one conditional statement, so two runs of a source
// never overlap and a removal in progress wins over a run that starts after it. kIdleOrFailed
// (idle, or a failed run's "error", which the next period tries again) is the scheduler's rule;
// kNotBusy (any status but syncing, removing or disconnected) the rule of a run the user asks
// for. A source waiting for sign-in ("auth_required") waits for the user under the first.
enum class SyncClaimRule { kIdleOrFailed, kNotBusy };
enum class SyncClaim { kClaimed, kNoSource, kAlreadySyncing, kRemoving, kNotIdle };
Result<SyncClaim> claim_source_for_sync(const Database& db, int64_t source_id, SyncClaimRule rule);
// The status a run leaves behind; a source that is being removed keeps "removing". A missing
// row is no error.
Status set_sync_outcome_status(const Database& db, int64_t source_id, SyncStatus status,
                               const std::optional<std::string>& error_message = std::nullopt);
// Sources left "syncing" by an earlier process become idle; answers how many changed. Their
// cursor stays: one is stored only as a checkpoint of an incremental run whose pages have
// committed (a full listing stores none until it ends), so the next run resumes from it.
Result<int> reset_sync_statuses(const Database& db);

}  // namespace kendrivel::persistence
