// Tags: user-named labels that files carry, as the tag store returns them and as they reach the
// interface.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/event_sink.h"

namespace kendrivel::models {

struct Tag {
  int64_t id = 0;
  std::string name;
  int64_t created_at = 0;  // Unix seconds

  bool operator==(const Tag&) const = default;
};

struct TagWithCount {
  int64_t id = 0;
  std::string name;
  int64_t created_at = 0;
  int64_t file_count = 0;  // assignments of the tag, whatever the state of their files
};

struct RenameTagResult {
  Tag tag;
  bool merged = false;  // the renamed tag went into `tag` and no longer exists
};

// The tags of each file that carries any, each list in the order the store reads it.
struct FileTagMap {
  std::map<int64_t, std::vector<Tag>> files;
};

// {"id", "name", "createdAt"}
void to_json(Json& json, const Tag& tag);
// {"id", "name", "createdAt", "fileCount"}
void to_json(Json& json, const TagWithCount& tag);
// {"tag", "merged"}
void to_json(Json& json, const RenameTagResult& result);
// An object from each file id in decimal to its array of tags.
void to_json(Json& json, const FileTagMap& map);

}  // namespace kendrivel::models
