// Which cell formats of a workbook show a number as a date or a time: the built-in number
// formats and the workbook's own format codes, and the cell formats (styles) that refer to them,
// as the xlsx, xlsb and xls readers find them in their workbooks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "preview/spreadsheet_cells.h"

namespace kendrivel::preview {

// Whether a number format shows a date or time: the built-in ids 14-22, 27-36, 45-47 and 50-58,
// or a format code with a date or time letter outside quotes, escapes and [colour] sections.
bool is_date_format(uint32_t id, std::string_view code);

class DateStyles {
 public:
  // A number format of the workbook's own; formats come before the cell formats that use them.
  void add_number_format(uint32_t id, std::string code);
  // The next cell format, by the id of its number format.
  void add_cell_format(uint32_t number_format_id);
  // The number as a cell of that style holds it: a serial date-time, or the number itself.
  CellValue number(double value, uint32_t style, bool date_1904) const;

 private:
  std::vector<std::pair<uint32_t, std::string>> formats_;
  std::vector<bool> dates_;
};

}  // namespace kendrivel::preview
