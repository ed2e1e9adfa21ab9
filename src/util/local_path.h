// A path of the local file system as commands and records read it from JSON: only an absolute
// one, since a relative one would name whatever the process's working folder makes of it.
#pragma once

#include <string>

#include "util/json_read.h"

namespace kendrivel {

struct LocalPath {
  std::string value;
};

// Refused with "Path is not absolute: <path>" (invalid argument).
template <>
struct JsonReader<LocalPath> {
  static Result<LocalPath> read(const Json& value);
};

}  // namespace kendrivel
