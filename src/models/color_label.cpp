/*
 * Turns the colour label records into JSON objects, the counted and mapped forms reusing the plain
 * label's conversion.
 */
#include "models/color_label.h"

namespace kendrivel::models {

void to_json(Json& json, const ColorLabel& label) {
  json = Json{{"id", label.id},
              {"name", label.name},
              {"colorKey", label.color_key},
              {"sortOrder", label.sort_order},
              {"createdAt", label.created_at}};
}

void to_json(Json& json, const ColorLabelWithCount& label) {
  // Must come first: this call replaces the whole of `json`, so a `fileCount` set before it would
  // be lost.
  to_json(json, label.label);
  json["fileCount"] = label.file_count;
}

void to_json(Json& json, const RenameColorLabelResult& result) {
  json = Json{{"label", result.label}};
}

void to_json(Json& json, const FileColorLabelMap& map) {
  // Starting from an object makes an empty map come out as {} rather than null.
  json = Json::object();
  for (const auto& [file_id, label] : map.files) json[std::to_string(file_id)] = label;
}

}  // namespace kendrivel::models
