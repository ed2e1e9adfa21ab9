// UTF-8 text helpers: validation, lossy decoding of byte strings (file names, archive member
// names) and Unicode lower-casing for case-insensitive comparisons.
#pragma once

#include <string>
#include <string_view>

namespace kendrivel {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Decodes UTF-8 to code points; invalid sequences become U+FFFD.
std::u32string utf8_to_utf32(std::string_view bytes);
std::string utf32_to_utf8(std::u32string_view text);

// Unicode (simple, per code point) lower case of UTF-8 text.
std::u32string to_lower_utf32(std::string_view utf8);
std::string to_lower_utf8(std::string_view utf8);

}  // namespace kendrivel
