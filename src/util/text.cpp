/*
 * Classifies, lower-cases, counts and trims UTF-8 text. Lower-casing and trimming decode one
 * character at a time, while counting looks at single bytes.
 */
#include "util/text.h"

#include <locale.h>
#include <wctype.h>

#include "util/utf8.h"

namespace kendrivel {
namespace {

// The case tables of glibc's built-in C.UTF-8 locale, independent of the process locale.
locale_t utf8_locale() {
  // Created once, on first use, and kept for the life of the process. It is null if the system
  // lacks the locale; unicode_lower then changes ASCII letters only.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_valid_utf8(std::string_view text) { return !find_invalid_utf8(text); }

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string unicode_lower(std::string_view text) {
  if (!is_valid_utf8(text)) return std::string(text);
  const locale_t locale = utf8_locale();
  std::string lowered;
  // Only an estimate, since a lower-case form can take a different number of bytes.
  lowered.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Utf8Char decoded = decode_utf8_char(text, i);
    i += decoded.length;
    char32_t c = decoded.code_point;
    if (c >= 'A' && c <= 'Z') {
      c += 'a' - 'A';
    } else if (c >= 0x80 && locale != static_cast<locale_t>(0)) {
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
    }
    append_utf8(lowered, c);
  }
  return lowered;
}

size_t utf8_length(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so "é" (C3 A9) counts once.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = decode_utf8_char(text, begin);
    if (!c.valid || !is_white_space(c.code_point)) break;
    begin += c.length;
  }
  // Scan forward once more, remembering where the last character that is not space ended.
  size_t end = begin;
  // For " a b ", begin is 1 and end moves to 2, then 4, giving "a b". Text of nothing but space
  // leaves end at begin, so the result is empty.
  for (size_t i = begin; i < text.size();) {
    const Utf8Char c = decode_utf8_char(text, i);
    i += c.length;
    if (!c.valid || !is_white_space(c.code_point)) end = i;
  }
  return text.substr(begin, end - begin);
}

}  // namespace kendrivel
