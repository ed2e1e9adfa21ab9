/*
 * Looks up rows of the `sources` table, inserts the three kinds, edits them and moves their sync
 * status. Lookup functions run on a read connection and pass full rows through source_from_row,
 * while inserts and updates run under the writer lock. The status column doubles as the lock of a
 * sync run: a claim sets 'syncing' in one conditional update, and the functions that end a run set
 * another status unless a removal has begun. Records of new sources are built from the arguments,
 * not read back.
 */
#include "persistence/sources.h"

#include <spdlog/spdlog.h>

#include "persistence/source_rows.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {

using models::CloudDetails;
using models::LocalDetails;
using models::NetworkDetails;

namespace {

// The trailing space lets a condition be appended directly. The string is built during static
// initialisation, so initialisers in other source files must not depend on it.
const std::string kSelectSource = fmt::format("SELECT {} FROM sources ", kSourceColumns);

// `condition` becomes part of the SQL, so it must be fixed text with ?1 as its one placeholder;
// the value itself is bound through `arg`.
template <typename Arg>
Result<std::optional<Source>> find_source_where(const Database& db, std::string_view condition,
                                                const Arg& arg) {
  const std::string sql = kSelectSource + std::string(condition);
  return db.with_reader(
      [&](Connection& conn) { return conn.query_optional(sql, source_from_row, arg); });
}

// Runs one update under the writer lock; zero changed rows is kSourceNotFound when `must_match`.
template <typename... Args>
Status update_source(const Database& db, bool must_match, std::string_view sql,
                     const Args&... args) {
  ASSIGN_OR_RETURN(auto changed,
                   db.with_writer([&](Connection& conn) { return conn.execute(sql, args...); }));
  // SQLite counts the rows the WHERE clause matched, even if the new value equals the old, so zero
  // means that the source does not exist and not that nothing differed.
  if (must_match && changed == 0) return fail(ErrorCode::kNotFound, kSourceNotFound);
  return {};
}

// The JSON writer refuses text that is not valid UTF-8; its message becomes the error.
Result<std::string> json_text(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

// Runs an insert under the writer lock and answers the id of its own row.
template <typename... Args>
Result<int64_t> insert_source_row(const Database& db, std::string_view sql, const Args&... args) {
  // Insert and id lookup share one turn of the writer lock. SQLite keeps the last row id per
  // connection, so an insert slipping in between would replace it.
  return db.with_writer([&](Connection& conn) -> Result<int64_t> {
    RETURN_IF_ERROR(conn.execute(sql, args...));
    return conn.last_insert_rowid();
  });
}

// The compact JSON text of a pattern list; NULL for an empty list.
Result<std::optional<std::string>> ignore_patterns_text(const std::vector<std::string>& patterns) {
  if (patterns.empty()) return std::optional<std::string>();
  ASSIGN_OR_RETURN(auto text, json_text(Json(patterns)));
  return std::optional<std::string>(std::move(text));
}

// A just-inserted source: no files, never synchronised, idle.
Source new_source(int64_t id, std::string_view name, int64_t created_at) {
  Source source;
  source.id = id;
  source.name = std::string(name);
  source.created_at = created_at;
  return source;
}

}  // namespace

// There is no status filter, so disconnected sources, which load_sources hides, are found here.
Result<std::optional<Source>> get_source(const Database& db, int64_t source_id) {
  return find_source_where(db, "WHERE id = ?1", source_id);
}

Result<std::optional<Source>> find_local_source_by_path(const Database& db, std::string_view path) {
  return find_source_where(db, "WHERE path = ?1 AND type = 'local'", path);
}

// No type is asked for: network rows keep their canonical endpoint in account_id, so this finds
// them as well as cloud accounts.
Result<std::optional<Source>> find_source_by_account(const Database& db,
                                                     std::string_view account_id) {
  return find_source_where(db, "WHERE account_id = ?1", account_id);
}

Result<std::optional<Source>> source_of_remote_file(const Database& db, int64_t source_id,
                                                    std::string_view remote_id) {
  const std::string by_id = kSelectSource + "WHERE id = ?1";
  return db.with_reader([&](Connection& conn) -> Result<std::optional<Source>> {
    // The selected 1 is thrown away; what counts is whether a row came back. Without a file of
    // that remote id under the source the answer is empty, even if the source exists.
    ASSIGN_OR_RETURN(auto held, conn.query_optional(
                                    "SELECT 1 FROM files WHERE source_id = ?1 AND remote_id = ?2 "
                                    "LIMIT 1",
                                    int64_column, source_id, remote_id));
    if (!held) return std::optional<Source>();
    return conn.query_optional(by_id, source_from_row, source_id);
  });
}

Result<std::vector<Source>> select_visible_sources(Connection& conn) {
  // A NULL status must be admitted by name, since comparing it with != yields NULL and WHERE drops
  // the row. NOCASE folds ASCII letters alone, so "apple" sorts before "Banana" but accented
  // capitals are not folded.
  const std::string sql = kSelectSource +
                          "WHERE sync_status IS NULL OR sync_status != 'disconnected' "
                          "ORDER BY name COLLATE NOCASE";
  return conn.query_rows(sql, source_from_row);
}

Result<std::vector<Source>> load_sources(const Database& db) {
  return db.with_reader(select_visible_sources);
}

// Unlike the list of active paths below, this includes sources that are disconnected or being
// removed.
Result<std::vector<Source>> select_local_sources(const Database& db) {
  return db.with_reader([](Connection& conn) {
    return conn.query_rows(kSelectSource + "WHERE type = 'local'", source_from_row);
  });
}

Result<std::vector<std::string>> active_local_source_paths(const Database& db) {
  return db.with_reader([](Connection& conn) {
    // COALESCE turns NULL into '' because NULL NOT IN (...) yields NULL, which would leave out
    // sources without a status.
    return conn.query_rows(
        "SELECT path FROM sources WHERE type = 'local' AND path IS NOT NULL "
        "AND COALESCE(sync_status, '') NOT IN ('removing', 'disconnected')",
        text_column);
  });
}

Result<bool> source_has_user_metadata(const Database& db, int64_t source_id) {
  return db.with_reader([&](Connection& conn) {
    // EXISTS yields exactly one row holding 0 or 1, so an unknown source answers false instead of
    // the no-row error. One tag or one colour label on a single file is enough for true.
    return conn.query_row(
        "SELECT EXISTS( SELECT 1 FROM files f WHERE f.source_id = ?1 AND ( EXISTS (SELECT 1 "
        "FROM file_tags ft WHERE ft.file_id = f.id) OR EXISTS (SELECT 1 FROM file_color_labels "
        "fcl WHERE fcl.file_id = f.id) ) )",
        [](const Row& row) { return row.int64(0) == 1; }, source_id);
  });
}

Result<CloudSourceInfo> query_cloud_source_info(const Database& db, int64_t source_id) {
  return db.with_reader([&](Connection& conn) {
    return conn.query_row(
        "SELECT account_id, provider FROM sources WHERE id = ?1 AND type = 'cloud'",
        [](const Row& row) -> Result<CloudSourceInfo> {
          ASSIGN_OR_RETURN(auto account_id, row.checked_text(0));
          ASSIGN_OR_RETURN(auto provider, row.checked_text(1));
          return CloudSourceInfo{std::move(account_id), provider == "dropbox"
                                                            ? CloudProvider::kDropbox
                                                            : CloudProvider::kOneDrive};
        },
        source_id);
  });
}

Result<bool> is_network_source(const Database& db, int64_t source_id) {
  return db.with_reader([&](Connection& conn) -> Result<bool> {
    ASSIGN_OR_RETURN(auto type,
                     conn.query_optional(
                         "SELECT type FROM sources WHERE id = ?1",
                         [](const Row& row) { return row.optional_text(0); }, source_id));
    // Two layers are opened: the outer optional is empty when no source has the id, the inner when
    // the type is NULL. Both answer false.
    return type && *type && **type == "network";
  });
}

Result<int64_t> find_cloud_source_id(const Database& db, std::string_view account_id,
                                     std::string_view provider) {
  return db.with_reader([&](Connection& conn) {
    return conn.query_row(
        "SELECT id FROM sources WHERE type = 'cloud' AND account_id = ?1 AND provider = ?2",
        [](const Row& row) { return row.checked_int64(0); }, account_id, provider);
  });
}

Result<SourceBrief> get_source_brief(const Database& db, int64_t source_id) {
  return db.with_reader([&](Connection& conn) {
    return conn.query_row(
        "SELECT id, name, type FROM sources WHERE id = ?1",
        [](const Row& row) -> Result<SourceBrief> {
          ASSIGN_OR_RETURN(auto id, row.checked_int64(0));
          ASSIGN_OR_RETURN(auto name, row.checked_text(1));
          ASSIGN_OR_RETURN(auto type, row.checked_text(2));
          return SourceBrief{id, std::move(name), std::move(type)};
        },
        source_id);
  });
}

Result<std::optional<CloudSourceInfo>> get_cloud_source_info(const Database& db,
                                                             int64_t source_id) {
  auto info = query_cloud_source_info(db, source_id);
  if (info) return std::optional<CloudSourceInfo>(std::move(*info));
  // A missing row is an ordinary answer here, and a local or network source also counts as missing
  // because the query asks for type 'cloud'. Other failures stay errors.
  if (info.error().code() == ErrorCode::kNotFound) return std::optional<CloudSourceInfo>();
  return std::unexpected(info.error().context("Failed to get cloud source info"));
}

// A failed query and an unknown account both answer nullopt, so the result must not be taken as
// proof that the account is new.
std::optional<int64_t> cloud_source_id_for_account(const Database& db, std::string_view account_id,
                                                   CloudProvider provider) {
  auto id = find_cloud_source_id(db, account_id, models::cloud_provider_text(provider));
  if (!id) return std::nullopt;
  return *id;
}

Result<Source> insert_local_source(const Database& db, std::string_view name, std::string_view path,
                                   const std::vector<std::string>& ignore_patterns,
                                   const Clock& clock) {
  // The list is turned into text before the insert, so a pattern that is not valid UTF-8 fails the
  // call with no row written.
  ASSIGN_OR_RETURN(auto patterns_text, ignore_patterns_text(ignore_patterns));
  const int64_t created_at = clock.now_unix_seconds();
  ASSIGN_OR_RETURN(
      auto id, insert_source_row(db,
                                 "INSERT INTO sources (type, name, path, file_count, created_at, "
                                 "ignore_patterns) VALUES ('local', ?1, ?2, 0, ?3, ?4)",
                                 name, path, created_at, patterns_text));
  Source source = new_source(id, name, created_at);
  source.ignore_patterns = ignore_patterns;
  source.details = LocalDetails{std::string(path), std::nullopt};
  return source;
}

Result<Source> insert_cloud_source(const Database& db, std::string_view name,
                                   CloudProvider provider, std::string_view account_id,
                                   const std::optional<std::string>& email, const Clock& clock) {
  const int64_t created_at = clock.now_unix_seconds();
  ASSIGN_OR_RETURN(
      auto id,
      insert_source_row(
          db,
          "INSERT INTO sources (type, name, provider, account_id, email, sync_status, file_count, "
          "created_at) VALUES ('cloud', ?1, ?2, ?3, ?4, 'idle', 0, ?5)",
          name, models::cloud_provider_text(provider), account_id, email, created_at));
  Source source = new_source(id, name, created_at);
  source.details = CloudDetails{provider, std::string(account_id), email, std::nullopt};
  return source;
}

Result<Source> insert_network_source(const Database& db, std::string_view name,
                                     std::string_view protocol, std::string_view canonical_endpoint,
                                     std::string_view display_endpoint,
                                     const Json& connector_config,
                                     const std::optional<std::string>& credential_key,
                                     const Clock& clock) {
  ASSIGN_OR_RETURN(auto config_text, json_text(connector_config));
  const int64_t created_at = clock.now_unix_seconds();
  ASSIGN_OR_RETURN(
      auto id,
      insert_source_row(
          db,
          "INSERT INTO sources (type, name, path, provider, account_id, sync_status, file_count, "
          "created_at, connector_config, credential_key) "
          "VALUES ('network', ?1, ?2, ?3, ?4, 'idle', 0, ?5, ?6, ?7)",
          name, display_endpoint, protocol, canonical_endpoint, created_at, config_text,
          credential_key));
  Source source = new_source(id, name, created_at);
  // The values are positional and must follow the field order of NetworkDetails: the canonical
  // endpoint is third, as account_id. Both endpoints are strings, so swapping them would still
  // compile.
  source.details = NetworkDetails{std::string(protocol),
                                  std::string(display_endpoint),
                                  std::string(canonical_endpoint),
                                  std::nullopt,
                                  connector_config,
                                  credential_key};
  return source;
}

Status rename_source_row(const Database& db, int64_t source_id, std::string_view name) {
  return update_source(db, true, "UPDATE sources SET name = ?1 WHERE id = ?2", name, source_id);
}

Status set_ignore_patterns(const Database& db, int64_t source_id,
                           const std::vector<std::string>& patterns) {
  ASSIGN_OR_RETURN(auto patterns_text, ignore_patterns_text(patterns));
  return update_source(db, true, "UPDATE sources SET ignore_patterns = ?1 WHERE id = ?2",
                       patterns_text, source_id);
}

Status update_network_source_row(const Database& db, int64_t source_id, std::string_view name,
                                 const Json& connector_config,
                                 const std::optional<std::string>& credential_key) {
  ASSIGN_OR_RETURN(auto config_text, json_text(connector_config));
  // `must_match` is false, so a source that is gone counts as success. Protocol and endpoints are
  // not touched; they stay as inserted.
  return update_source(db, false,
                       "UPDATE sources SET name = ?1, connector_config = ?2, credential_key = ?3 "
                       "WHERE id = ?4",
                       name, config_text, credential_key, source_id);
}

// The status is written whatever the row holds, 'removing' included; set_sync_outcome_status is
// the variant that leaves a removal alone. `error_message` goes to the log and not into the row,
// and is not logged when the update fails.
Status set_sync_status(const Database& db, int64_t source_id, SyncStatus status,
                       const std::optional<std::string>& error_message) {
  auto updated = update_source(db, true, "UPDATE sources SET sync_status = ?1 WHERE id = ?2",
                               models::sync_status_text(status), source_id);
  if (!updated) return updated;
  if (error_message) spdlog::error("Source {} sync error: {}", source_id, *error_message);
  return {};
}

// An empty `cursor` binds NULL and clears the stored token; a missing source is not an error.
Status set_delta_token(const Database& db, int64_t source_id,
                       const std::optional<std::string>& cursor) {
  return update_source(db, false, "UPDATE sources SET delta_token = ?1 WHERE id = ?2", cursor,
                       source_id);
}

namespace {

// The end of a completed run: its time and status idle, and the cursor when `write_cursor`.
Status end_remote_sync(const Database& db, int64_t source_id, bool write_cursor,
                       const std::optional<std::string>& cursor, const Clock& clock) {
  // Binding ?5 as 0 keeps the stored token and ignores ?1; as 1 it stores ?1, where an empty
  // cursor clears the token. A row marked 'removing' still gets its time but keeps that status, so
  // a run that ends late cannot undo a removal. A NULL status falls to ELSE and becomes idle.
  return update_source(db, true,
                       "UPDATE sources SET delta_token = CASE WHEN ?5 THEN ?1 ELSE delta_token "
                       "END, last_synced_at = ?2, "
                       "sync_status = CASE sync_status WHEN 'removing' THEN sync_status "
                       "ELSE ?3 END WHERE id = ?4",
                       cursor, clock.now_unix_seconds(), "idle", source_id,
                       int64_t{write_cursor ? 1 : 0});
}

}  // namespace

Status finish_remote_sync(const Database& db, int64_t source_id,
                          const std::optional<std::string>& cursor, const Clock& clock) {
  return end_remote_sync(db, source_id, true, cursor, clock);
}

Status finish_remote_sync_keeping_cursor(const Database& db, int64_t source_id,
                                         const Clock& clock) {
  return end_remote_sync(db, source_id, false, std::nullopt, clock);
}

// kIdleOrFailed names the statuses it accepts, the other rule those it refuses. NULL counts as
// idle in both. A source in 'error' can be claimed under either, while a status outside these five
// passes under the second alone.
Result<SyncClaim> claim_source_for_sync(const Database& db, int64_t source_id, SyncClaimRule rule) {
  // One conditional statement: of two starters racing for the source, exactly one changes the
  // row, and a source already being removed is never taken.
  const std::string_view sql =
      rule == SyncClaimRule::kIdleOrFailed
          ? "UPDATE sources SET sync_status = 'syncing' WHERE id = ?1 "
            "AND COALESCE(sync_status, 'idle') IN ('idle', 'error')"
          : "UPDATE sources SET sync_status = 'syncing' WHERE id = ?1 "
            "AND COALESCE(sync_status, 'idle') NOT IN ('syncing', 'removing', 'disconnected')";
  ASSIGN_OR_RETURN(auto changed,
                   db.with_writer([&](Connection& conn) { return conn.execute(sql, source_id); }));
  if (changed > 0) return SyncClaim::kClaimed;
  // The claim has already been refused at this point; this read finds out why. It runs in a second
  // turn of the writer lock, so it reports the status as it stands then.
  ASSIGN_OR_RETURN(auto status, db.with_writer([&](Connection& conn) {
    return conn.query_optional("SELECT COALESCE(sync_status, 'idle') FROM sources WHERE id = ?1",
                               text_column, source_id);
  }));
  if (!status) return SyncClaim::kNoSource;
  if (*status == "syncing") return SyncClaim::kAlreadySyncing;
  if (*status == "removing") return SyncClaim::kRemoving;
  return SyncClaim::kNotIdle;
}

Status set_sync_outcome_status(const Database& db, int64_t source_id, SyncStatus status,
                               const std::optional<std::string>& error_message) {
  ASSIGN_OR_RETURN(auto changed, db.with_writer([&](Connection& conn) {
    return conn.execute(
        "UPDATE sources SET sync_status = ?1 WHERE id = ?2 "
        "AND COALESCE(sync_status, 'idle') != 'removing'",
        models::sync_status_text(status), source_id);
  }));
  // Zero changed rows, from a removal in progress or a missing source, is success here, and then
  // the message is not logged either.
  if (changed > 0 && error_message) {
    spdlog::error("Source {} sync error: {}", source_id, *error_message);
  }
  return {};
}

// Gives back every claim, so it must run while no sync is active: a reset under a running sync
// would let claim_source_for_sync hand the same source to a second one. The result is the number
// of rows reset.
Result<int> reset_sync_statuses(const Database& db) {
  return db.with_writer([](Connection& conn) {
    return conn.execute(
        "UPDATE sources SET sync_status = ?1 WHERE sync_status = ?2", "idle", "syncing");
  });
}

}  // namespace kendrivel::persistence
