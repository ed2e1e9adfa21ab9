// The start-up steps that rebuild a table under a temporary name, copy its rows, drop the old
// table and rename the new one, because SQLite cannot change a constraint in place.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "persistence/listing_indexes.h"
#include "persistence/schema.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

// Runs the batch between "BEGIN;" and "COMMIT;", rolling back when it fails.
Status run_in_transaction(Connection& conn, const std::string& batch) {
  auto done = conn.execute_batch("BEGIN;" + batch + "COMMIT;");
  if (!done) (void)conn.execute_batch("ROLLBACK");
  return done;
}

// Runs the batch with foreign keys off, so that dropping the old table deletes nothing of
// other tables by cascade; foreign keys are on again afterwards whatever happened.
Status run_without_foreign_keys(Connection& conn, const std::string& batch) {
  if (auto off = conn.execute_batch("PRAGMA foreign_keys = OFF"); !off) return off;
  auto done = run_in_transaction(conn, batch);
  auto on = conn.execute_batch("PRAGMA foreign_keys = ON");
  if (!done) return done;
  return on;
}

std::string join(const std::vector<std::string>& items) {
  std::string joined;
  for (const auto& item : items) {
    if (!joined.empty()) joined += ", ";
    joined += item;
  }
  return joined;
}

// Column lists for copying the rows of an old `files` table: every column of the new table that
// the old one has, and 0 for a missing size or modification time. An old table of another shape
// then still fits instead of stopping every start.
std::pair<std::string, std::string> files_copy_columns(Connection& conn) {
  static constexpr std::array<const char*, 13> kColumns = {
      "id",        "source_id",   "name",       "extension",    "path",
      "size",      "modified_at", "archive_id", "archive_path", "remote_id",
      "mime_type", "is_hidden",   "is_bundle"};
  std::vector<std::string> targets;
  std::vector<std::string> values;
  for (const char* column : kColumns) {
    std::string name = column;
    if (column_exists(conn, "files", column)) {
      targets.push_back(name);
      values.push_back(name);
    } else if (name == "size" || name == "modified_at") {
      targets.push_back(name);
      values.push_back("0");
    }
  }
  return {join(targets), join(values)};
}

Result<int64_t> sequence_of(Connection& conn, const char* table) {
  ASSIGN_OR_RETURN(auto seq, conn.query_optional("SELECT seq FROM sqlite_sequence WHERE name = ?1",
                                                 int64_column, table));
  return seq.value_or(0);
}

}  // namespace

Status rebuild_files_for_unique_path(Connection& conn) {
  const std::string sql = lowered_create_statement(conn, "files");
  const bool composite = sql.find("unique(source_id, path)") != std::string::npos ||
                         sql.find("unique (source_id, path)") != std::string::npos;
  if (composite || sql.find("unique") == std::string::npos) return {};

  auto [targets, values] = files_copy_columns(conn);
  return run_without_foreign_keys(
      conn, fmt::format("{}CREATE TABLE files_new {};"
                        "INSERT INTO files_new ({}) SELECT {} FROM files;"
                        "DROP TABLE files;"
                        "ALTER TABLE files_new RENAME TO files;{}{}",
                        kDropListingIndexes, kFilesColumns, targets, values, kFilesIndexes,
                        kFilesHiddenIndex));
}

namespace {
Status rebuild_tabs(Connection& conn, const char* view_modes, const char* columns) {
  return run_in_transaction(conn, fmt::format("CREATE TABLE tabs_new {};"
                                              "INSERT INTO tabs_new ({}) SELECT {} FROM tabs;"
                                              "DROP TABLE tabs;"
                                              "ALTER TABLE tabs_new RENAME TO tabs;{}",
                                              fmt::format(fmt::runtime(kTabsColumns), view_modes),
                                              columns, columns, kTabsIndex));
}
}  // namespace

Status rebuild_tabs_for_columns(Connection& conn) {
  if (column_exists(conn, "tabs", "column_path")) return {};
  return rebuild_tabs(conn, "'flat', 'folder', 'column'",
                      "id, position, location_type, location_id, folder_path, view_mode, "
                      "sort_column, sort_direction, filter_criteria, navigation_path, is_active, "
                      "pane_id");
}

Status rebuild_tabs_for_grid(Connection& conn) {
  if (lowered_create_statement(conn, "tabs").find("'grid'") != std::string::npos) return {};
  return rebuild_tabs(conn, "'flat', 'folder', 'column', 'grid'",
                      "id, position, location_type, location_id, folder_path, view_mode, "
                      "sort_column, sort_direction, filter_criteria, navigation_path, is_active, "
                      "pane_id, column_path, column_selections, column_focus_index");
}

Status sources_migration(Connection& conn) {
  if (lowered_create_statement(conn, "sources").find("'network'") != std::string::npos) return {};

  ASSIGN_OR_RETURN(auto before, sequence_of(conn, "sources"));

  constexpr const char* kColumns =
      "id, type, name, path, provider, account_id, email, delta_token, sync_status, file_count, "
      "last_synced_at, created_at, ignore_patterns, last_index_duration_ms";
  auto rebuilt = run_without_foreign_keys(
      conn, fmt::format("CREATE TABLE sources_new {};"
                        "INSERT INTO sources_new ({}) SELECT {} FROM sources;"
                        "DROP TABLE sources;"
                        "ALTER TABLE sources_new RENAME TO sources;{}",
                        kSourcesColumns, kColumns, kColumns, kSourcesIndex));
  if (!rebuilt) return rebuilt;

  // Dropping `sources` took its counter with it; carry the highest counter over so that no id
  // handed out before is handed out again.
  ASSIGN_OR_RETURN(auto renamed, sequence_of(conn, "sources_new"));
  RETURN_IF_ERROR(conn.execute("DELETE FROM sqlite_sequence WHERE name = 'sources_new'"));
  ASSIGN_OR_RETURN(auto after, sequence_of(conn, "sources"));
  const int64_t highest = std::max({before, renamed, after});
  if (highest <= 0) {
    // The copy of no rows left a counter of 0 behind: a table that never handed out an id has
    // no counter.
    RETURN_IF_ERROR(
        conn.execute("DELETE FROM sqlite_sequence WHERE name = 'sources' AND seq <= 0"));
    return {};
  }
  ASSIGN_OR_RETURN(
      auto updated,
      conn.execute("UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'sources'", highest));
  if (updated == 0) {
    RETURN_IF_ERROR(
        conn.execute("INSERT INTO sqlite_sequence (name, seq) VALUES ('sources', ?1)", highest));
  }
  return {};
}

}  // namespace kendrivel::persistence
