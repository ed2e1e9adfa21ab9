// The source record: one root the catalogue indexes (a local folder, a cloud account or a network
// endpoint), and the JSON shape in which it reaches the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/event_sink.h"

namespace kendrivel::models {

enum class SourceKind { kLocal, kCloud, kNetwork };

enum class SyncStatus { kIdle, kSyncing, kError, kAuthRequired, kDisconnected, kRemoving };

enum class CloudProvider { kOneDrive, kDropbox };

std::string_view source_kind_text(SourceKind kind);
std::string_view sync_status_text(SyncStatus status);
std::string_view cloud_provider_text(CloudProvider provider);

// Exact, case-sensitive readings of the stored texts; any other text gives nullopt.
std::optional<SyncStatus> sync_status_from_text(std::string_view text);
std::optional<CloudProvider> cloud_provider_from_text(std::string_view text);

// A JSON array of strings, or nullopt when the text is anything else.
std::optional<std::vector<std::string>> parse_ignore_patterns(std::string_view text);
// Any JSON text, or nullopt when it does not parse.
std::optional<Json> parse_connector_config(std::string_view text);

struct LocalDetails {
  std::string path;  // the folder the source was added with
  std::optional<int64_t> last_index_duration_ms;
};

struct CloudDetails {
  CloudProvider provider = CloudProvider::kOneDrive;
  std::string account_id;
  std::optional<std::string> email;
  std::optional<std::string> delta_token;  // never sent to the interface
};

struct NetworkDetails {
  std::string protocol;          // connector id ("webdav", "s3"), stored in `provider`
  std::string display_endpoint;  // stored in `path`
  // Never sent to the interface:
  std::string account_id;  // the canonical endpoint; a second add of it is a duplicate
  std::optional<std::string> delta_token;
  Json connector_config;  // non-secret connector settings; null when unset or unreadable
  std::optional<std::string> credential_key;  // where the secrets live in the credential store
};

struct Source {
  int64_t id = 0;
  std::string name;
  int64_t file_count = 0;
  std::optional<int64_t> last_synced_at;
  int64_t created_at = 0;
  std::vector<std::string> ignore_patterns;
  SyncStatus sync_status = SyncStatus::kIdle;
  std::variant<LocalDetails, CloudDetails, NetworkDetails> details;

  SourceKind kind() const { return static_cast<SourceKind>(details.index()); }
  const LocalDetails* local() const { return std::get_if<LocalDetails>(&details); }
  const CloudDetails* cloud() const { return std::get_if<CloudDetails>(&details); }
  const NetworkDetails* network() const { return std::get_if<NetworkDetails>(&details); }
};

// The interface's JSON form: "type" first, then the kind's keys in a fixed order; absent values
// are null; cursors, the canonical endpoint, connector settings and credential keys never appear.
void to_json(Json& json, const Source& source);

}  // namespace kendrivel::models
