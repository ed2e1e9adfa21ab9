// Colour labels: the user's named labels in one of eleven fixed colours, of which a file carries
// at most one, as the label store returns them and as they reach the interface.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "util/event_sink.h"

namespace kendrivel::models {

struct ColorLabel {
  int64_t id = 0;
  std::string name;
  std::string color_key;
  int64_t sort_order = 0;  // smaller comes first; ties go by id
  int64_t created_at = 0;  // Unix seconds

  bool operator==(const ColorLabel&) const = default;
};

struct ColorLabelWithCount {
  ColorLabel label;
  int64_t file_count = 0;
};

struct RenameColorLabelResult {
  ColorLabel label;
};

// The label of each file that carries one.
struct FileColorLabelMap {
  std::map<int64_t, ColorLabel> files;
};

// {"id", "name", "colorKey", "sortOrder", "createdAt"}
void to_json(Json& json, const ColorLabel& label);
// The label's members, then "fileCount".
void to_json(Json& json, const ColorLabelWithCount& label);
// {"label"}
void to_json(Json& json, const RenameColorLabelResult& result);
// An object from each file id in decimal to its label.
void to_json(Json& json, const FileColorLabelMap& map);

}  // namespace kendrivel::models
