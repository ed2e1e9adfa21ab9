// Byte strings as UTF-8 text: decoding one character at a time, lossy decoding of names that may
// not be UTF-8 (file names, archive member names) and conversion to and from code points.
// Validity, lower-casing and trimming live in util/text.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kendrivel {

// One character at bytes[i]: its code point and length, or, for an ill-formed sequence, valid
// false, U+FFFD and the length of its maximal ill-formed subpart (at least 1).
struct Utf8Char {
  char32_t code_point;
  size_t length;
  bool valid;
};
Utf8Char decode_utf8_char(std::string_view bytes, size_t i);

void append_utf8(std::string& out, char32_t code_point);

// UTF-16LE code units as UTF-8, an unpaired surrogate as U+FFFD; characters stop being added
// once the text holds `limit` bytes.
std::string utf16le_to_utf8(std::string_view units, size_t limit = SIZE_MAX);

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The byte offset of the first byte that is not part of well-formed UTF-8, if any.
std::optional<size_t> find_invalid_utf8(std::string_view bytes);

// Decodes UTF-8 to code points; invalid sequences become U+FFFD.
std::u32string utf8_to_utf32(std::string_view bytes);
std::string utf32_to_utf8(std::u32string_view text);

}  // namespace kendrivel
