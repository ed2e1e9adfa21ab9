#include "util/name_order.h"

#include <cstdint>
#include <iterator>
#include <span>

#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel {
namespace {

#include "util/name_order_table.inc"

struct TableRange {
  char32_t first;
  std::span<const uint32_t> weights;
};
constexpr TableRange kTable[] = {
    {kRange0First, kRange0},
    {kRange1First, kRange1},
    {kRange2First, kRange2},
};
constexpr uint32_t kByCodePoint = 0xffff;

uint32_t table_entry(char32_t c) {
  for (const TableRange& range : kTable) {
    if (c >= range.first && c - range.first < range.weights.size())
      return range.weights[c - range.first];
  }
  return kByCodePoint;
}

// A weight of the table takes two bytes below 0x80; a character ordered by its code point takes
// four, the first 0x80, so that both sort after the table's and the bytes stay aligned.
void append_weight(std::string& key, uint32_t weight) {
  key += static_cast<char>(weight >> 8);
  key += static_cast<char>(weight & 0xff);
}

void append_code_point(std::string& key, char32_t c) {
  key += static_cast<char>(0x80);
  key += static_cast<char>((c >> 16) & 0xff);
  key += static_cast<char>((c >> 8) & 0xff);
  key += static_cast<char>(c & 0xff);
}

}  // namespace

void assign_name_order_key(std::string& key, std::string_view name) {
  key.clear();
  for (size_t i = 0; i < name.size();) {
    // Most names are ASCII: their bytes are looked up without decoding.
    const auto byte = static_cast<unsigned char>(name[i]);
    const Utf8Char c = byte < 0x80 ? Utf8Char{byte, 1, true} : decode_utf8_char(name, i);
    i += c.length;
    const uint32_t entry = table_entry(c.code_point);
    if (entry == 0) continue;
    if (entry != kByCodePoint) {
      append_weight(key, entry & 0xffff);
      if (entry >> 16) append_weight(key, entry >> 16);
      continue;
    }
    std::string one;
    append_utf8(one, c.code_point);
    const std::u32string lower = utf8_to_utf32(unicode_lower(one));
    append_code_point(key, lower.empty() ? c.code_point : lower.front());
  }
}

std::string name_order_key(std::string_view name) {
  std::string key;
  key.reserve(name.size() * 2);
  assign_name_order_key(key, name);
  return key;
}

}  // namespace kendrivel
