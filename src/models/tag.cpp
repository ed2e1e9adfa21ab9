/*
 * Writes tags, rename results and the tags of each file as JSON.
 */
#include "models/tag.h"

namespace kendrivel::models {

void to_json(Json& json, const Tag& tag) {
  json = Json{{"id", tag.id}, {"name", tag.name}, {"createdAt", tag.created_at}};
}

void to_json(Json& json, const TagWithCount& tag) {
  json = Json{{"id", tag.id},
              {"name", tag.name},
              {"createdAt", tag.created_at},
              {"fileCount", tag.file_count}};
}

void to_json(Json& json, const RenameTagResult& result) {
  json = Json{{"tag", result.tag}, {"merged", result.merged}};
}

void to_json(Json& json, const FileTagMap& map) {
  // Starting from an object makes an empty map {} instead of null. Member names must be text, so
  // file 42 is written under "42".
  json = Json::object();
  for (const auto& [file_id, tags] : map.files) json[std::to_string(file_id)] = tags;
}

}  // namespace kendrivel::models
