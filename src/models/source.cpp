/*
 * Turns source records and their enums into the texts and JSON the interface reads, and stored
 * texts back into values. Reading is strict and answers nullopt for what it does not know, while
 * writing falls back to a default text. The status table serves both directions, so the two cannot
 * drift apart.
 */
#include "models/source.h"

#include <array>
#include <utility>

#include "util/json_text.h"

namespace kendrivel::models {

namespace {

constexpr std::array<std::pair<SyncStatus, std::string_view>, 6> kStatusTexts{{
    {SyncStatus::kIdle, "idle"},
    {SyncStatus::kSyncing, "syncing"},
    {SyncStatus::kError, "error"},
    {SyncStatus::kAuthRequired, "auth_required"},
    {SyncStatus::kDisconnected, "disconnected"},
    {SyncStatus::kRemoving, "removing"},
}};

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
  // Reached only by a value outside the enumerators.
  return "local";
}

std::string_view sync_status_text(SyncStatus status) {
  for (const auto& [value, text] : kStatusTexts) {
    if (value == status) return text;
  }
  return "idle";
}

std::string_view cloud_provider_text(CloudProvider provider) {
  // Whatever is not kDropbox is written as "onedrive", so a further provider needs a branch of its
  // own here.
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
  Json parsed = parse_json_or_discarded(text);
  // A text that does not parse gives a discarded value, which is no array either, so this one test
  // covers both.
  if (!parsed.is_array()) return std::nullopt;
  std::vector<std::string> patterns;
  patterns.reserve(parsed.size());
  for (const auto& item : parsed) {
    // One wrong item refuses the whole list: ["*.tmp", 3] gives nullopt, while [] gives an empty
    // list.
    if (!item.is_string()) return std::nullopt;
    patterns.push_back(item.get<std::string>());
  }
  return patterns;
}

std::optional<Json> parse_connector_config(std::string_view text) {
  Json parsed = parse_json_or_discarded(text);
  // The text "null" is valid JSON and comes back as a null value, which differs from nullopt.
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

void to_json(Json& json, const Source& source) {
  // An absent value is written as null, so its key is still present.
  auto optional = [](const auto& value) -> Json {
    if (!value) return nullptr;
    return *value;
  };
  // The keys are assigned in the order the interface expects. The local form differs from the
  // other two: its syncStatus comes last, theirs before createdAt.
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
