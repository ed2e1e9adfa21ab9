// Small helpers for UTF-8 text: validity, and Unicode lower-casing of the kind that extensions
// and names are compared in.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kendrivel {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Lower-cases every character by its Unicode simple case mapping. Text that is not valid UTF-8
// comes back unchanged.
std::string unicode_lower(std::string_view text);

// Lower-cases the ASCII letters only, as protocol names (schemes, hosts, headers) compare.
std::string ascii_lower(std::string_view text);

// The number of characters (Unicode scalar values) of valid UTF-8 text, as SQLite's length()
// and substr() count them.
size_t utf8_length(std::string_view text);

// Whether the character has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without the Unicode white space (the White_Space property) at both ends. Malformed
// bytes are not white space, so they end the trimming.
std::string_view trim_unicode_space(std::string_view text);

// A whole text of decimal digits after at most one sign: "+" for every type, "-" only for a
// signed one. Spaces, a decimal point, an empty text, a lone sign or a number outside the
// type's range give nullopt.
template <std::integral T>
std::optional<T> parse_decimal(std::string_view text) {
  const bool plus = text.starts_with('+');
  const bool minus = std::is_signed_v<T> && text.starts_with('-');
  const std::string_view digits = plus || minus ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::string_view number = plus ? digits : text;
  T value{};
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace kendrivel
