// JSON text parsed into a value, keeping what the value itself cannot show: which keys an object
// repeated. Readers of stored records refuse a repeated member and text after the value with the
// JSON reader's texts ("duplicate field `key`", "trailing characters at line 1 column 9").
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel {

class JsonDocument {
 public:
  const Json& value() const { return value_; }

  // The first of `keys` that `object`, a node of value(), held more than once in the text.
  std::optional<std::string_view> repeated_key(const Json& object,
                                               std::span<const std::string_view> keys) const;

 private:
  friend Result<JsonDocument> parse_json_text(std::string_view text);

  Json value_;
  // Keyed by the address of each object's member storage, which stays put while the value lives.
  std::map<const void*, std::set<std::string>> repeated_;
};

// One JSON value; only white space may follow it. Of a repeated key the last value is kept.
Result<JsonDocument> parse_json_text(std::string_view text);

Error duplicate_field(std::string_view key);

}  // namespace kendrivel
