#include "models/source.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace kendrivel::models {

using persistence::DbError;
using persistence::DbResult;
using persistence::Row;

namespace {

constexpr std::array<std::pair<SyncStatus, std::string_view>, 6> kStatusTexts{{
    {SyncStatus::kIdle, "idle"},
    {SyncStatus::kSyncing, "syncing"},
    {SyncStatus::kError, "error"},
    {SyncStatus::kAuthRequired, "auth_required"},
    {SyncStatus::kDisconnected, "disconnected"},
    {SyncStatus::kRemoving, "removing"},
}};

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

DbError column_type_error(const Row& row, int index, std::string_view name, std::string_view want) {
  return DbError::conversion(
      fmt::format("Invalid column type {} at index: {}, name: {}, expected {}",
                  storage_class_name(row.type(index)), index, name, want));
}

// Column readers that name the column in their error; "optional" admits NULL.
DbResult<int64_t> required_int(const Row& row, int index, std::string_view name) {
  if (row.type(index) != SQLITE_INTEGER)
    return std::unexpected(column_type_error(row, index, name, "Integer"));
  return row.int64(index);
}

DbResult<std::optional<int64_t>> optional_int(const Row& row, int index, std::string_view name) {
  if (row.is_null(index)) return std::optional<int64_t>();
  auto value = required_int(row, index, name);
  if (!value) return std::unexpected(value.error());
  return std::optional<int64_t>(*value);
}

DbResult<std::string> required_text(const Row& row, int index, std::string_view name) {
  if (row.type(index) != SQLITE_TEXT)
    return std::unexpected(column_type_error(row, index, name, "Text"));
  return row.text(index);
}

DbResult<std::optional<std::string>> optional_text(const Row& row, int index,
                                                   std::string_view name) {
  if (row.is_null(index)) return std::optional<std::string>();
  auto value = required_text(row, index, name);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

SyncStatus status_or_idle(const std::optional<std::string>& text) {
  if (!text) return SyncStatus::kIdle;
  return sync_status_from_text(*text).value_or(SyncStatus::kIdle);
}

// Reads the columns of one kind; the common columns are already in `source`.
DbResult<Source> read_network(const Row& row, Source source) {
  auto protocol = required_text(row, 4, "provider");
  if (!protocol) return std::unexpected(protocol.error());
  auto account_id = required_text(row, 5, "account_id");
  if (!account_id) return std::unexpected(account_id.error());
  auto endpoint = required_text(row, 3, "path");
  if (!endpoint) return std::unexpected(endpoint.error());
  auto delta_token = optional_text(row, 7, "delta_token");
  if (!delta_token) return std::unexpected(delta_token.error());
  auto status = optional_text(row, 8, "sync_status");
  if (!status) return std::unexpected(status.error());
  auto config = optional_text(row, 14, "connector_config");
  if (!config) return std::unexpected(config.error());
  auto credential_key = optional_text(row, 15, "credential_key");
  if (!credential_key) return std::unexpected(credential_key.error());

  source.sync_status = status_or_idle(*status);
  NetworkDetails details{.protocol = std::move(*protocol),
                         .display_endpoint = std::move(*endpoint),
                         .account_id = std::move(*account_id),
                         .delta_token = std::move(*delta_token),
                         .connector_config = nullptr,
                         .credential_key = std::move(*credential_key)};
  if (*config) details.connector_config = parse_connector_config(**config).value_or(nullptr);
  source.details = std::move(details);
  return source;
}

DbResult<Source> read_local(const Row& row, Source source,
                            std::optional<int64_t> last_index_duration_ms) {
  auto path = required_text(row, 3, "path");
  if (!path) return std::unexpected(path.error());
  auto status = optional_text(row, 8, "sync_status");
  if (!status) return std::unexpected(status.error());
  source.sync_status = status_or_idle(*status);
  source.details = LocalDetails{std::move(*path), last_index_duration_ms};
  return source;
}

DbResult<Source> read_cloud(const Row& row, Source source) {
  auto provider = optional_text(row, 4, "provider");
  if (!provider) return std::unexpected(provider.error());
  auto account_id = required_text(row, 5, "account_id");
  if (!account_id) return std::unexpected(account_id.error());
  auto email = optional_text(row, 6, "email");
  if (!email) return std::unexpected(email.error());
  auto delta_token = optional_text(row, 7, "delta_token");
  if (!delta_token) return std::unexpected(delta_token.error());
  auto status = optional_text(row, 8, "sync_status");
  if (!status) return std::unexpected(status.error());
  source.sync_status = status_or_idle(*status);
  source.details = CloudDetails{
      .provider = *provider == "dropbox" ? CloudProvider::kDropbox : CloudProvider::kOneDrive,
      .account_id = std::move(*account_id),
      .email = std::move(*email),
      .delta_token = std::move(*delta_token)};
  return source;
}

}  // namespace

std::string_view source_kind_text(SourceKind kind) {
  switch (kind) {
    case SourceKind::kLocal:
      return "local";
    case SourceKind::kCloud:
      return "cloud";
    case SourceKind::kNetwork:
      return "network";
  }
  return "local";
}

std::string_view sync_status_text(SyncStatus status) {
  for (const auto& [value, text] : kStatusTexts) {
    if (value == status) return text;
  }
  return "idle";
}

std::string_view cloud_provider_text(CloudProvider provider) {
  return provider == CloudProvider::kDropbox ? "dropbox" : "onedrive";
}

std::optional<SyncStatus> sync_status_from_text(std::string_view text) {
  for (const auto& [value, status_text] : kStatusTexts) {
    if (status_text == text) return value;
  }
  return std::nullopt;
}

std::optional<CloudProvider> cloud_provider_from_text(std::string_view text) {
  if (text == "onedrive") return CloudProvider::kOneDrive;
  if (text == "dropbox") return CloudProvider::kDropbox;
  return std::nullopt;
}

std::optional<std::vector<std::string>> parse_ignore_patterns(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<std::string> patterns;
  patterns.reserve(parsed.size());
  for (const auto& item : parsed) {
    if (!item.is_string()) return std::nullopt;
    patterns.push_back(item.get<std::string>());
  }
  return patterns;
}

std::optional<Json> parse_connector_config(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

DbResult<Source> source_from_row(const Row& row) {
  auto id = required_int(row, 0, "id");
  if (!id) return std::unexpected(id.error());
  auto type = required_text(row, 1, "type");
  if (!type) return std::unexpected(type.error());
  auto name = required_text(row, 2, "name");
  if (!name) return std::unexpected(name.error());
  auto file_count = required_int(row, 9, "file_count");
  if (!file_count) return std::unexpected(file_count.error());
  auto last_synced_at = optional_int(row, 10, "last_synced_at");
  if (!last_synced_at) return std::unexpected(last_synced_at.error());
  auto created_at = required_int(row, 11, "created_at");
  if (!created_at) return std::unexpected(created_at.error());
  auto patterns = optional_text(row, 12, "ignore_patterns");
  if (!patterns) return std::unexpected(patterns.error());
  auto last_index_duration_ms = optional_int(row, 13, "last_index_duration_ms");
  if (!last_index_duration_ms) return std::unexpected(last_index_duration_ms.error());

  Source source;
  source.id = *id;
  source.name = std::move(*name);
  source.file_count = *file_count;
  source.last_synced_at = *last_synced_at;
  source.created_at = *created_at;
  if (*patterns) {
    source.ignore_patterns = parse_ignore_patterns(**patterns).value_or(std::vector<std::string>());
  }

  if (*type == "network") return read_network(row, std::move(source));
  if (*type == "local") return read_local(row, std::move(source), *last_index_duration_ms);
  if (*type == "cloud") return read_cloud(row, std::move(source));
  return std::unexpected(DbError::conversion(fmt::format(
      "Invalid column type Text at index: 1, name: type (unknown source type \"{}\")", *type)));
}

void to_json(Json& json, const Source& source) {
  auto optional = [](const auto& value) -> Json {
    if (!value) return nullptr;
    return *value;
  };
  json = Json::object();
  json["type"] = source_kind_text(source.kind());
  json["id"] = source.id;
  json["name"] = source.name;
  if (const auto* local = source.local()) {
    json["path"] = local->path;
    json["fileCount"] = source.file_count;
    json["lastSyncedAt"] = optional(source.last_synced_at);
    json["createdAt"] = source.created_at;
    json["ignorePatterns"] = source.ignore_patterns;
    json["lastIndexDurationMs"] = optional(local->last_index_duration_ms);
    json["syncStatus"] = sync_status_text(source.sync_status);
  } else if (const auto* cloud = source.cloud()) {
    json["provider"] = cloud_provider_text(cloud->provider);
    json["accountId"] = cloud->account_id;
    json["email"] = optional(cloud->email);
    json["fileCount"] = source.file_count;
    json["lastSyncedAt"] = optional(source.last_synced_at);
    json["syncStatus"] = sync_status_text(source.sync_status);
    json["createdAt"] = source.created_at;
    json["ignorePatterns"] = source.ignore_patterns;
  } else if (const auto* network = source.network()) {
    json["protocol"] = network->protocol;
    json["displayEndpoint"] = network->display_endpoint;
    json["fileCount"] = source.file_count;
    json["lastSyncedAt"] = optional(source.last_synced_at);
    json["syncStatus"] = sync_status_text(source.sync_status);
    json["createdAt"] = source.created_at;
    json["ignorePatterns"] = source.ignore_patterns;
  }
}

}  // namespace kendrivel::models
