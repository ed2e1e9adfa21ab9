// What the readers of provider records share: one parsed body whose objects may not repeat a key
// of the record read from them, lists read element by element, and whole bodies read by a
// reader of the body's document.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "util/event_sink.h"
#include "util/expected_macros.h"
#include "util/json_read.h"
#include "util/json_text.h"
#include "util/result.h"

namespace kendrivel::cloud {

// "duplicate field `key`" for the first of `keys` the object held twice in the text.
inline Status refuse_repeated_keys(const JsonDocument& document, const Json& value,
                                   std::span<const std::string_view> keys) {
  if (auto key = document.repeated_key(value, keys)) return std::unexpected(duplicate_field(*key));
  return {};
}

// A JSON array read element by element; the first element that fails fails the list.
template <typename Read>
auto read_each(const Json& value, Read read)
    -> Result<std::vector<typename decltype(read(value))::value_type>> {
  using Item = typename decltype(read(value))::value_type;
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<Item> items;
  items.reserve(value.size());
  for (const Json& element : value) {
    ASSIGN_OR_RETURN(auto item, read(element));
    items.push_back(std::move(item));
  }
  return items;
}

// A count of bytes as a provider gives it: a whole number from 0 to 2^63 - 1, what the
// catalogue can hold; anything else (negative, fractional, text, beyond) is none.
inline std::optional<uint64_t> read_byte_count(const Json& value) {
  constexpr auto kLargest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (value.is_number_unsigned() && value.get<uint64_t>() <= kLargest) {
    return value.get<uint64_t>();
  }
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value.get<int64_t>());
  }
  return std::nullopt;
}

// Parses the body (one JSON value, white space around it) and reads it with a Reader built on
// its document.
template <typename Reader, typename T>
Result<T> read_whole_body(std::string_view body, Result<T> (Reader::*read)(const Json&) const) {
  ASSIGN_OR_RETURN(auto document, parse_json_text(body));
  return (Reader(document).*read)(document.value());
}

}  // namespace kendrivel::cloud
