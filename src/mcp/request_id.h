// The id of a JSON-RPC message that cannot be read as a whole: too long to keep, nested too
// deeply, or holding text that is not text. The scan follows the outermost object only, reads
// nothing below it and validates nothing but the id, so a refusal can still go to its caller
// wherever "id" stands in the message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/json_text.h"

namespace kendrivel::mcp {

class RequestIdScanner {
 public:
  // The next bytes of the message; pieces may end anywhere.
  void feed(std::string_view bytes);
  // The id seen last at the top level when it is a string or an integer, else null.
  nlohmann::json id() const;

 private:
  enum class Phase { kStart, kKey, kColon, kValue, kScalar, kAfterValue, kDone };
  void take(char c);
  void end_of_string();
  void end_of_scalar();

  Phase phase_ = Phase::kStart;
  size_t depth_ = 0;  // of objects and arrays, the outermost object being 1
  bool in_string_ = false;
  bool escaped_ = false;
  bool capturing_ = false;  // the bytes of the current key or id go to capture_
  bool key_is_id_ = false;
  std::string capture_;
  nlohmann::json id_ = nullptr;
};

}  // namespace kendrivel::mcp
