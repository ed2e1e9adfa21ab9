// How each network protocol describes itself to the interface: the form of a new source (its
// fields, which of them are secret) and what the protocol can do on the server. The form's values
// come back as two objects, split here into what the catalogue stores and what goes to the
// credential store; network_credential_key names the latter's entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/event_sink.h"

namespace kendrivel::network {

enum class FieldKind { kText, kNumber, kPassword, kSelect, kToggle, kPath };

struct FieldOption {
  std::string value;
  std::string label;
};

struct ConnectorField {
  std::string key;
  std::string label;
  FieldKind kind = FieldKind::kText;
  bool required = false;
  std::optional<Json> default_value{};
  std::optional<std::string> placeholder{};
  bool secret = false;
  std::vector<FieldOption> options{};
};

struct ConnectorCapabilities {
  bool atomic_rename = false;
  bool server_side_copy = false;
  bool cursor_sync = false;  // a server-side change feed; network sources always list in full
};

struct ConnectorDescriptor {
  std::string id;
  std::string display_name;
  std::vector<ConnectorField> fields;
  ConnectorCapabilities capabilities;
};

// The descriptor as the interface reads it: {"id", "displayName", "fields", "capabilities"}.
Json descriptor_to_json(const ConnectorDescriptor& descriptor);

ConnectorDescriptor webdav_descriptor();
ConnectorDescriptor s3_descriptor();

struct SplitSettings {
  Json stored;   // for the source's connector_config
  Json secrets;  // for the credential store
};

// Merges config and secrets (secrets win; a non-object counts as empty) and sorts each of the
// descriptor's fields by its secret flag alone; members that are no field are dropped.
SplitSettings split_settings(const ConnectorDescriptor& descriptor, const Json& config,
                             const Json& secrets);

// "network-" and the SHA-256 (hex) of the protocol id, a zero byte and the canonical endpoint.
std::string network_credential_key(std::string_view protocol, std::string_view canonical_endpoint);

}  // namespace kendrivel::network
