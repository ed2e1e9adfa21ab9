// The records of applying the watcher's changes to the catalogue: one reported change as the
// interface sends it back, and the counts of what a batch did.
#pragma once

#include <cstdint>
#include <string>

#include "util/event_sink.h"
#include "util/json_read.h"

namespace kendrivel::models {

// One change of a batch: the full path with "/" separators and the change type, "created",
// "modified", "deleted" or "dir_created"; any other type is carried and ignored.
struct FileChangeInput {
  std::string path;
  std::string change_type;
};

struct FileChangeSummary {
  uint32_t created = 0;
  uint32_t modified = 0;
  uint32_t deleted = 0;
  uint32_t errors = 0;

  bool operator==(const FileChangeSummary&) const = default;
};

// {created, modified, deleted, errors}, in that order.
void to_json(Json& json, const FileChangeSummary& summary);

}  // namespace kendrivel::models

namespace kendrivel {

// An object with `path` and `changeType` (other members skipped) or an array of the two texts.
template <>
struct JsonReader<models::FileChangeInput> {
  static Result<models::FileChangeInput> read(const Json& value);
};

}  // namespace kendrivel
