/*
 * Decodes and encodes UTF-8 by hand. decode_utf8_char decides what is well formed, and the lossy
 * copy, the search for invalid bytes and the conversion to code points all step through their
 * input by the length it returns. That length is at least 1, so these loops end on any input.
 * append_utf8 is the encoder that the UTF-16, UTF-32 and lossy paths share.
 */
#include "util/utf8.h"

#include <cstdint>

namespace kendrivel {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

template <typename Sink>
void decode(std::string_view bytes, Sink&& sink) {
  size_t i = 0;
  while (i < bytes.size()) {
    Utf8Char d = decode_utf8_char(bytes, i);
    // A valid character has at least one byte, so an empty raw view can stand for an ill-formed
    // sequence.
    sink(d.code_point, d.valid ? bytes.substr(i, d.length) : std::string_view());
    i += d.length;
  }
}

}  // namespace

Utf8Char decode_utf8_char(std::string_view bytes, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  uint8_t lead = byte(i);
  if (lead < 0x80) return {lead, 1, true};
  size_t need;
  char32_t cp;
  // These bounds hold for the second byte alone. E0 and F0 raise the lower one against overlong
  // forms, ED lowers the upper one against surrogates, and F4 against values above U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= bytes.size()) return {kReplacement, k, false};
    uint8_t b = byte(i + k);
    // Length k leaves the offending byte out, so it is decoded afresh: E2 82 41 gives one U+FFFD
    // of length 2, then "A".
    if (b < lo || b > hi) return {kReplacement, k, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf16le_to_utf8(std::string_view units, size_t limit) {
  const auto unit = [&](size_t i) -> char32_t {
    return static_cast<uint8_t>(units[i]) |
           static_cast<char32_t>(static_cast<uint8_t>(units[i + 1])) << 8;
  };
  std::string text;
  // The limit is tested before a character is added, so the text may pass it by up to three bytes.
  // An odd last byte is ignored.
  for (size_t i = 0; i + 1 < units.size() && text.size() < limit; i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < units.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = kReplacement;
    append_utf8(text, c);
  }
  return text;
}

std::string lossy_utf8(std::string_view bytes) {
  if (!find_invalid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  decode(bytes, [&](char32_t cp, std::string_view raw) {
    if (raw.empty()) {
      append_utf8(out, cp);
    } else {
      out.append(raw);
    }
  });
  return out;
}

std::optional<size_t> find_invalid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    Utf8Char d = decode_utf8_char(bytes, i);
    if (!d.valid) return i;
    i += d.length;
  }
  return std::nullopt;
}

std::u32string utf8_to_utf32(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  decode(bytes, [&](char32_t cp, std::string_view) { out += cp; });
  return out;
}

std::string utf32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

}  // namespace kendrivel
