/*
 * Builds the two built-in protocol descriptors, WebDAV and S3, turns a descriptor into the JSON
 * the interface draws its form from, and takes the filled-in form apart again. The field list ties
 * these steps together: the keys and secret flags set by the small field builders go out through
 * descriptor_to_json and later decide in split_settings where each returned value belongs. The
 * credential key is derived separately, from protocol and endpoint alone. Nothing here keeps
 * state, so the functions may be called in any order.
 */
#include "network/descriptor.h"

#include <openssl/sha.h>

#include <array>

#include <fmt/format.h>

namespace kendrivel::network {

namespace {

// Indexed by the numeric value of FieldKind, so the order must match the enum: kToggle is 4 and
// yields "toggle". A kind added to the enum needs its name here at the same position, or the
// lookup in field_to_json reads past the end.
constexpr std::array<std::string_view, 6> kFieldKindNames = {"text",   "number", "password",
                                                             "select", "toggle", "path"};

Json field_to_json(const ConnectorField& field) {
  Json json = {{"key", field.key},
               {"label", field.label},
               {"kind", kFieldKindNames[static_cast<size_t>(field.kind)]},
               {"required", field.required}};
  // An absent default or placeholder leaves its member out instead of writing null, so a reader
  // has to test for presence.
  if (field.default_value) json["defaultValue"] = *field.default_value;
  if (field.placeholder) json["placeholder"] = *field.placeholder;
  json["secret"] = field.secret;
  if (!field.options.empty()) {
    Json options = Json::array();
    for (const FieldOption& option : field.options) {
      options.push_back({{"value", option.value}, {"label", option.label}});
    }
    json["options"] = std::move(options);
  }
  return json;
}

ConnectorField text_field(std::string key, std::string label, bool required,
                          std::optional<std::string> placeholder = std::nullopt) {
  return {.key = std::move(key),
          .label = std::move(label),
          .kind = FieldKind::kText,
          .required = required,
          .placeholder = std::move(placeholder)};
}

// The secret flag, not the password kind, is what makes split_settings send the value to the
// secrets; a field with the kind alone would be stored with the ordinary settings.
ConnectorField secret_field(std::string key, std::string label) {
  return {.key = std::move(key),
          .label = std::move(label),
          .kind = FieldKind::kPassword,
          .required = true,
          .secret = true};
}

// A toggle is never required and starts as false, so leaving it untouched means "off".
ConnectorField toggle_field(std::string key, std::string label) {
  return {.key = std::move(key),
          .label = std::move(label),
          .kind = FieldKind::kToggle,
          .default_value = Json(false)};
}

}  // namespace

Json descriptor_to_json(const ConnectorDescriptor& descriptor) {
  Json fields = Json::array();
  for (const ConnectorField& field : descriptor.fields) fields.push_back(field_to_json(field));
  const ConnectorCapabilities& caps = descriptor.capabilities;
  return {{"id", descriptor.id},
          {"displayName", descriptor.display_name},
          {"fields", std::move(fields)},
          {"capabilities",
           {{"atomicRename", caps.atomic_rename},
            {"serverSideCopy", caps.server_side_copy},
            {"cursorSync", caps.cursor_sync}}}};
}

// The keys are a contract with the submitted form: split_settings finds values by them, so after a
// key is renamed, a value sent under the old name is dropped.
ConnectorDescriptor webdav_descriptor() {
  return {.id = "webdav",
          .display_name = "WebDAV",
          .fields = {text_field("server_url", "Server URL", true,
                                "https://cloud.example.com/remote.php/dav/files/username/"),
                     text_field("username", "Username", true), secret_field("password", "Password"),
                     text_field("base_path", "Base folder (optional)", false,
                                "subfolder/to/use/as/root"),
                     toggle_field("allow_insecure", "Allow insecure HTTP"),
                     toggle_field("allow_untrusted_cert", "Trust self-signed certificate")},
          .capabilities = {.atomic_rename = true, .server_side_copy = true, .cursor_sync = false}};
}

ConnectorDescriptor s3_descriptor() {
  ConnectorField region = text_field("region", "Region", true, "us-east-1");
  // text_field takes no default, so the region is built first and completed here. The placeholder
  // is only a hint, whereas this default is a real value in the descriptor.
  region.default_value = Json("us-east-1");
  return {.id = "s3",
          .display_name = "Amazon S3",
          .fields = {text_field("bucket", "Bucket name", true, "my-bucket"), std::move(region),
                     text_field("access_key_id", "Access key ID", true, "QZTB3ACL6VIQBO8NUY5J"),
                     secret_field("secret_access_key", "Secret access key"),
                     text_field("base_prefix", "Base prefix (optional)", false,
                                "subfolder/to/use/as/root"),
                     // Self-hosted S3-compatible stores (MinIO, a NAS) need their own address,
                     // usually with path-style addressing and often over plain HTTP on a LAN.
                     text_field("endpoint_url", "Endpoint URL (optional)", false,
                                "https://minio.example.com:9000"),
                     toggle_field("path_style", "Use path-style addressing"),
                     toggle_field("allow_insecure", "Allow insecure HTTP"),
                     toggle_field("allow_untrusted_cert", "Trust self-signed certificate")},
          .capabilities = {.atomic_rename = false, .server_side_copy = true, .cursor_sync = false}};
}

SplitSettings split_settings(const ConnectorDescriptor& descriptor, const Json& config,
                             const Json& secrets) {
  Json merged = Json::object();
  // Config goes first so that a member present in both objects ends with the value from the
  // secrets.
  for (const Json* part : {&config, &secrets}) {
    if (!part->is_object()) continue;
    for (const auto& [key, value] : part->items()) merged[key] = value;
  }
  SplitSettings split{Json::object(), Json::object()};
  // Walking the descriptor instead of the merged object is what drops unknown members. A password
  // that arrives inside config still lands in split.secrets, because its origin is forgotten by
  // now.
  for (const ConnectorField& field : descriptor.fields) {
    auto member = merged.find(field.key);
    // A field without a value stays absent: neither its default is filled in nor its required flag
    // checked here.
    if (member == merged.end()) continue;
    (field.secret ? split.secrets : split.stored)[field.key] = *member;
  }
  return split;
}

std::string network_credential_key(std::string_view protocol, std::string_view canonical_endpoint) {
  std::string input;
  input.reserve(protocol.size() + 1 + canonical_endpoint.size());
  input.append(protocol);
  // The zero byte keeps the two parts apart: without it, "a" with "bc" and "ab" with "c" would
  // both hash "abc" and share one credential entry.
  input.push_back('\0');
  input.append(canonical_endpoint);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  std::string key = "network-";
  // Two digits per byte, zero-padded (10 gives "0a"), make every key 8 + 64 = 72 characters.
  // Changing this form or the hashed input would leave secrets saved under earlier keys unfound.
  for (unsigned char byte : digest) key += fmt::format("{:02x}", byte);
  return key;
}

}  // namespace kendrivel::network
