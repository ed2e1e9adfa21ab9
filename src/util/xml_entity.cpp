/*
 * Turns the name of an XML entity into UTF-8 text, trying the five fixed names first, then a
 * hexadecimal or decimal character number whose range is checked before append_utf8 encodes it.
 */
#include "util/xml_entity.h"

#include <cstdint>

#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel {

std::optional<std::string> resolve_xml_entity(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "apos") return "'";
  if (name == "quot") return "\"";
  if (!name.starts_with('#')) return std::nullopt;
  std::optional<uint32_t> code;
  if (name.starts_with("#x")) {
    const std::string_view digits = name.substr(2);
    // Eight hexadecimal digits fill 32 bits exactly, so value cannot overflow below.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    code = value;
  } else if (!name.starts_with("#+")) {
    code = parse_decimal<uint32_t>(name.substr(1));
  }
  // Both number forms meet here. Surrogates have to be stopped at this point because append_utf8
  // would encode them like any other value.
  if (!code || *code == 0 || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) {
    return std::nullopt;
  }
  std::string text;
  append_utf8(text, static_cast<char32_t>(*code));
  return text;
}

}  // namespace kendrivel
