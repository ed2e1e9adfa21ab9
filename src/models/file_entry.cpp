#include "models/file_entry.h"

namespace kendrivel::models {
namespace {

Json optional_json(const auto& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

void to_json(Json& json, const FileEntry& entry) {
  // A folder's listing turns up to a whole folder of entries into JSON at once: the members are
  // appended to an object of the right size, not looked up and inserted one key at a time.
  Json::object_t object;
  object.reserve(12);
  object.emplace_back("id", entry.id);
  object.emplace_back("sourceId", entry.source_id);
  object.emplace_back("name", entry.name);
  object.emplace_back("extension", optional_json(entry.extension));
  object.emplace_back("path", entry.path);
  object.emplace_back("size", entry.size);
  object.emplace_back("modifiedAt", entry.modified_at);
  object.emplace_back("archiveId", optional_json(entry.archive_id));
  object.emplace_back("archivePath", optional_json(entry.archive_path));
  object.emplace_back("remoteId", optional_json(entry.remote_id));
  object.emplace_back("mimeType", optional_json(entry.mime_type));
  object.emplace_back("isBundle", entry.is_bundle);
  json = std::move(object);
}

}  // namespace kendrivel::models
