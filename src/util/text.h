// Small helpers for UTF-8 text: validity, and Unicode lower-casing of the kind that extensions
// and names are compared in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kendrivel {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Lower-cases every character by its Unicode simple case mapping. Text that is not valid UTF-8
// comes back unchanged.
std::string unicode_lower(std::string_view text);

// The number of characters (Unicode scalar values) of valid UTF-8 text, as SQLite's length()
// and substr() count them.
size_t utf8_length(std::string_view text);

// The text without the Unicode white space (the White_Space property) at both ends. Malformed
// bytes are not white space, so they end the trimming.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kendrivel
