#include "models/file_entry.h"

namespace kendrivel::models {
namespace {

Json optional_json(const auto& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

void to_json(Json& json, const FileEntry& entry) {
  json = Json::object();
  json["id"] = entry.id;
  json["sourceId"] = entry.source_id;
  json["name"] = entry.name;
  json["extension"] = optional_json(entry.extension);
  json["path"] = entry.path;
  json["size"] = entry.size;
  json["modifiedAt"] = entry.modified_at;
  json["archiveId"] = optional_json(entry.archive_id);
  json["archivePath"] = optional_json(entry.archive_path);
  json["remoteId"] = optional_json(entry.remote_id);
  json["mimeType"] = optional_json(entry.mime_type);
  json["isBundle"] = entry.is_bundle;
}

}  // namespace kendrivel::models
