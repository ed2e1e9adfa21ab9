// JSON text written straight from records, for answers too large to build as a tree of values
// first (a folder of 100,000 files is 1.2 million values, whose building and freeing cost more
// than writing their text). Such text travels inside a Json value as a binary value of a subtype
// of its own, and `json_text` writes it in place where the value is turned into text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/event_sink.h"

namespace kendrivel {

// The bytes of JSON text written ahead, as a Json value carries them: text written straight into
// them goes into the value without a copy.
using WrittenText = std::vector<std::uint8_t>;

// `text` as a JSON string, quoted and escaped as Json::dump escapes it (UTF-8 kept as it is).
// The text must be valid UTF-8 (`find_invalid_utf8`). `Out` is std::string or WrittenText.
template <typename Out>
void append_json_string(Out& out, std::string_view text);

// JSON text written ahead (one whole value), carried inside a Json value.
Json written_json(WrittenText text);
Json written_json(std::string_view text);
bool is_written_json(const Json& value);

// The value as JSON text, as dump(-1, ' ', false, replace) writes it, with the written text of
// each member that holds one put in its place.
std::string json_text(const Json& value);

// The value with every written member read back into values, for callers that look inside it.
Json with_written_json_read(Json value);

}  // namespace kendrivel
