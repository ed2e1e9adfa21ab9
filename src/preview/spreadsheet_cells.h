// The value of one spreadsheet cell as the workbook readers deliver it, and its display text in
// the preview grid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kendrivel::preview {

struct EmptyCell {};

// A serial day number; the 1904 date system counts from 1904-01-01 instead of 1900-01-00.
struct SerialDateTime {
  double serial = 0;
  bool date_1904 = false;
};
struct DateTimeText {
  std::string iso;  // ISO 8601
};
struct DurationText {
  std::string iso;  // ISO 8601, e.g. "PT12H30M00S"
};
enum class CellError { kDiv0, kNa, kName, kNull, kNum, kRef, kValue, kGettingData };

// An index into the workbook's shared strings that the reader has still to look up; it never
// reaches the grid.
struct SharedStringIndex {
  uint32_t index = 0;
};

using CellValue = std::variant<EmptyCell, int64_t, double, std::string, bool, SerialDateTime,
                               DateTimeText, DurationText, CellError, SharedStringIndex>;

inline bool is_empty(const CellValue& value) { return std::holds_alternative<EmptyCell>(value); }

// The cell's display text: whole floats as their exact integer, other floats in their shortest
// round-trip positional form, booleans "TRUE"/"FALSE", date-times "%Y-%m-%d %H:%M:%S", errors
// "#Div0" and the like.
std::string cell_to_text(const CellValue& value);

// The error code as a sheet writes it ("#DIV/0!", "#N/A", ...), or nothing for another text.
std::optional<CellError> parse_cell_error(std::string_view code);
// The number that an RK value holds, the compact number form of binary workbooks.
double rk_number(uint32_t rk);
// The error of the code that binary workbooks store (0x07 for #DIV/0! and so on).
std::optional<CellError> cell_error_of_code(uint8_t code);

}  // namespace kendrivel::preview
