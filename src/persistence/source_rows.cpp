/*
 * Builds a source record from one full row, and fails the row on a column of the wrong type
 * instead of letting SQLite convert it. The columns shared by the kinds are read first; the type
 * text then picks the reader that adds the status and the details of its kind. The indexes are
 * positions in kSourceColumns, so a change to that list must be matched here. Column errors
 * propagate at once, while unreadable status, pattern or connector text falls back to a default.
 */
#include "persistence/source_rows.h"

#include <fmt/format.h>

#include "util/expected_macros.h"

namespace kendrivel::persistence {

using models::CloudDetails;
using models::CloudProvider;
using models::LocalDetails;
using models::NetworkDetails;
using models::Source;
using models::SyncStatus;
using models::parse_connector_config;
using models::parse_ignore_patterns;
using models::sync_status_from_text;

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// A NULL in column 9, for example, gives "Invalid column type Null at index: 9, name: file_count,
// expected Integer".
Error column_type_error(const Row& row, int index, std::string_view name, std::string_view want) {
  return Error(fmt::format("Invalid column type {} at index: {}, name: {}, expected {}",
                           storage_class_name(row.type(index)), index, name, want));
}

// Column readers that name the column in their error; "optional" admits NULL.
Result<int64_t> required_int(const Row& row, int index, std::string_view name) {
  // The class is checked first because SQLite's integer accessor converts: it would turn NULL into
  // 0 and the text "12" into 12.
  if (row.type(index) != SQLITE_INTEGER)
    return std::unexpected(column_type_error(row, index, name, "Integer"));
  return row.int64(index);
}

Result<std::optional<int64_t>> optional_int(const Row& row, int index, std::string_view name) {
  // NULL is the one other class let through here; a real or a text value still fails in
  // required_int.
  if (row.is_null(index)) return std::optional<int64_t>();
  ASSIGN_OR_RETURN(auto value, required_int(row, index, name));
  return std::optional<int64_t>(value);
}

Result<std::string> required_text(const Row& row, int index, std::string_view name) {
  if (row.type(index) != SQLITE_TEXT)
    return std::unexpected(column_type_error(row, index, name, "Text"));
  return row.text(index);
}

Result<std::optional<std::string>> optional_text(const Row& row, int index, std::string_view name) {
  if (row.is_null(index)) return std::optional<std::string>();
  ASSIGN_OR_RETURN(auto value, required_text(row, index, name));
  return std::optional<std::string>(std::move(value));
}

SyncStatus status_or_idle(const std::optional<std::string>& text) {
  // A NULL status counts as idle too, as it does in the COALESCE(sync_status, 'idle') of the sync
  // claim.
  if (!text) return SyncStatus::kIdle;
  return sync_status_from_text(*text).value_or(SyncStatus::kIdle);
}

// Reads the columns of one kind; the common columns are already in `source`.
Result<Source> read_network(const Row& row, Source source) {
  // Network rows reuse the cloud and local columns: `provider` holds the protocol, `account_id`
  // the canonical endpoint and `path` the display endpoint. insert_network_source writes them in
  // the same places.
  ASSIGN_OR_RETURN(auto protocol, required_text(row, 4, "provider"));
  ASSIGN_OR_RETURN(auto account_id, required_text(row, 5, "account_id"));
  ASSIGN_OR_RETURN(auto endpoint, required_text(row, 3, "path"));
  ASSIGN_OR_RETURN(auto delta_token, optional_text(row, 7, "delta_token"));
  ASSIGN_OR_RETURN(auto status, optional_text(row, 8, "sync_status"));
  ASSIGN_OR_RETURN(auto config, optional_text(row, 14, "connector_config"));
  ASSIGN_OR_RETURN(auto credential_key, optional_text(row, 15, "credential_key"));

  source.sync_status = status_or_idle(status);
  NetworkDetails details{.protocol = std::move(protocol),
                         .display_endpoint = std::move(endpoint),
                         .account_id = std::move(account_id),
                         .delta_token = std::move(delta_token),
                         .connector_config = nullptr,
                         .credential_key = std::move(credential_key)};
  // Missing and unreadable settings both end as null, so the source still loads and code that uses
  // the settings must expect null.
  if (config) details.connector_config = parse_connector_config(*config).value_or(nullptr);
  source.details = std::move(details);
  return source;
}

// The duration comes in as an argument because source_from_row has already read column 13,
// whatever the kind of the row; LocalDetails is the one place here that keeps it.
Result<Source> read_local(const Row& row, Source source,
                          std::optional<int64_t> last_index_duration_ms) {
  ASSIGN_OR_RETURN(auto path, required_text(row, 3, "path"));
  ASSIGN_OR_RETURN(auto status, optional_text(row, 8, "sync_status"));
  source.sync_status = status_or_idle(status);
  source.details = LocalDetails{std::move(path), last_index_duration_ms};
  return source;
}

Result<Source> read_cloud(const Row& row, Source source) {
  ASSIGN_OR_RETURN(auto provider, optional_text(row, 4, "provider"));
  ASSIGN_OR_RETURN(auto account_id, required_text(row, 5, "account_id"));
  ASSIGN_OR_RETURN(auto email, optional_text(row, 6, "email"));
  ASSIGN_OR_RETURN(auto delta_token, optional_text(row, 7, "delta_token"));
  ASSIGN_OR_RETURN(auto status, optional_text(row, 8, "sync_status"));
  source.sync_status = status_or_idle(status);
  // A NULL provider compares unequal to "dropbox" and so gives OneDrive, as does a different
  // spelling such as "Dropbox".
  source.details = CloudDetails{
      .provider = provider == "dropbox" ? CloudProvider::kDropbox : CloudProvider::kOneDrive,
      .account_id = std::move(account_id),
      .email = std::move(email),
      .delta_token = std::move(delta_token)};
  return source;
}

}  // namespace

Result<Source> source_from_row(const Row& row) {
  ASSIGN_OR_RETURN(auto id, required_int(row, 0, "id"));
  ASSIGN_OR_RETURN(auto type, required_text(row, 1, "type"));
  ASSIGN_OR_RETURN(auto name, required_text(row, 2, "name"));
  ASSIGN_OR_RETURN(auto file_count, required_int(row, 9, "file_count"));
  ASSIGN_OR_RETURN(auto last_synced_at, optional_int(row, 10, "last_synced_at"));
  ASSIGN_OR_RETURN(auto created_at, required_int(row, 11, "created_at"));
  ASSIGN_OR_RETURN(auto patterns, optional_text(row, 12, "ignore_patterns"));
  ASSIGN_OR_RETURN(auto last_index_duration_ms, optional_int(row, 13, "last_index_duration_ms"));

  Source source;
  source.id = id;
  source.name = std::move(name);
  source.file_count = file_count;
  source.last_synced_at = last_synced_at;
  source.created_at = created_at;
  if (patterns) {
    source.ignore_patterns = parse_ignore_patterns(*patterns).value_or(std::vector<std::string>());
  }

  // The common part moves into the reader of its kind, which returns it completed. The comparison
  // is exact, so "Local" would end in the error below.
  if (type == "network") return read_network(row, std::move(source));
  if (type == "local") return read_local(row, std::move(source), last_index_duration_ms);
  if (type == "cloud") return read_cloud(row, std::move(source));
  return std::unexpected(Error(fmt::format(
      "Invalid column type Text at index: 1, name: type (unknown source type \"{}\")", type)));
}

}  // namespace kendrivel::persistence
