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

// How a refusal of malformed text names its place: as the JSON reader words it ("parse error at
// line 1, column 6: syntax error ..."), or after the reader's message as every other refusal of
// a provider's answer does ("syntax error ... at line 1 column 6").
enum class SyntaxErrorPlace { kReaderWording, kTrailingLineColumn };

class JsonDocument {
 public:
  const Json& value() const { return value_; }

  // The first of `keys` that `object`, a node of value(), held more than once in the text.
  std::optional<std::string_view> repeated_key(const Json& object,
                                               std::span<const std::string_view> keys) const;

 private:
  friend Result<JsonDocument> parse_json_text(std::string_view text, SyntaxErrorPlace place);

  Json value_;
  // Keyed by the address of each object's member storage, which stays put while the value lives.
  std::map<const void*, std::set<std::string>> repeated_;
};

// One JSON value; only white space may follow it. Of a repeated key the last value is kept.
// Nesting beyond kMaxJsonDepth is refused as parse_json refuses it.
Result<JsonDocument> parse_json_text(std::string_view text,
                                     SyntaxErrorPlace place = SyntaxErrorPlace::kReaderWording);

// "line L column C" of the byte at `offset` of `text`: lines counted from 1 at each line feed,
// columns in bytes from 1.
std::string json_text_position(std::string_view text, size_t offset);

// Where reading stopped at `node`, a value of `document` parsed from `text`: the offset of its
// last byte, or with `repeated_key` of the key's second occurrence in the object `node`.
// Answers the end of the text for a node the text does not hold (a copy, a replaced value).
size_t json_node_end(std::string_view text, const JsonDocument& document, const Json& node,
                     std::optional<std::string_view> repeated_key = std::nullopt);

// Text from outside (a request, a server's answer, a file on disk) nests no deeper than this.
// Deeper text is refused before any of its value is built: copying, writing and destroying a
// value recurse once per level, and a few hundred thousand levels overflow the stack.
inline constexpr size_t kMaxJsonDepth = 512;

// The one reader of outside JSON text: one value, only white space after it, and no more than
// kMaxJsonDepth levels. Errors are kInvalidArgument with the reader's text ("syntax error while
// parsing value - ...", "nesting deeper than 512 levels at line 1 column 513").
template <typename Value = Json>
Result<Value> parse_json(std::string_view text);

extern template Result<Json> parse_json<Json>(std::string_view text);
extern template Result<nlohmann::json> parse_json<nlohmann::json>(std::string_view text);

// parse_json for readers that only ask whether the text was usable: what it refuses reads as
// the JSON reader's discarded value (is_discarded() is true).
template <typename Value = Json>
Value parse_json_or_discarded(std::string_view text) {
  auto parsed = parse_json<Value>(text);
  return parsed ? std::move(*parsed) : Value(Value::value_t::discarded);
}

Error duplicate_field(std::string_view key);

}  // namespace kendrivel
