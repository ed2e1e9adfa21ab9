/*
 * Decides which cell styles show a number as a date, from the ids and codes of their number
 * formats. Each cell format is resolved to one flag when it is added, so number() only looks up
 * the style's index.
 */
#include "preview/number_formats.h"

#include <algorithm>
#include <cstring>

namespace kendrivel::preview {

bool is_date_format(uint32_t id, std::string_view code) {
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
      (id >= 50 && id <= 58)) {
    return true;
  }
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      // An unclosed quote skips to the end of the code.
      i = std::min(code.find('"', i + 1), code.size());
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown, padded or repeated as it is
    } else if (c == '[') {
      const size_t close = std::min(code.find(']', i + 1), code.size());
      const std::string_view inside = code.substr(i + 1, close - i - 1);
      // [h], [mm], [ss]: elapsed time.
      if (!inside.empty() && std::all_of(inside.begin(), inside.end(), [](char x) {
            return x == 'h' || x == 'H' || x == 'm' || x == 'M' || x == 's' || x == 'S';
          })) {
        return true;
      }
      // "[Red]0" goes on after the bracket, so its "d" does not count as a day.
      i = close;
    } else if (std::strchr("dDmMyYhHsS", c) != nullptr && c != '\0') {
      return true;
    }
  }
  return false;
}

void DateStyles::add_number_format(uint32_t id, std::string code) {
  formats_.emplace_back(id, std::move(code));
}

void DateStyles::add_cell_format(uint32_t number_format_id) {
  std::string_view code;
  for (const auto& [id, format_code] : formats_) {
    // With no break, the last format added under an id wins.
    if (id == number_format_id) code = format_code;
  }
  dates_.push_back(is_date_format(number_format_id, code));
}

CellValue DateStyles::number(double value, uint32_t style, bool date_1904) const {
  // A style index beyond the known cell formats leaves the number plain.
  if (style < dates_.size() && dates_[style]) return SerialDateTime{value, date_1904};
  return value;
}

}  // namespace kendrivel::preview
