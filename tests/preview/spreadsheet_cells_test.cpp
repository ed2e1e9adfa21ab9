// The display texts of spreadsheet cells: numbers, dates of both date systems, errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "preview/spreadsheet_cells.h"

namespace kendrivel::preview {
namespace {

// Tables of values and expected texts fix what cell_to_text shows for each kind of cell, including
// serial dates counted from 1900 or 1904, and a last test fixes which error codes parse_cell_error
// knows. The functions are called directly on values built in place, with no workbook and no
// shared state, so the tests can run in any order.
TEST(CellText, ShowsEachKindOfValue) {
  struct Case {
    CellValue value;
    std::string text;
  };
  // Doubles are written without an exponent, however small or large, and negative zero loses its
  // sign. Errors show a short name such as #Div0, not the code in the file.
  const std::vector<Case> cases = {
      {EmptyCell{}, ""},
      {int64_t{-42}, "-42"},
      {3.0, "3"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1.5e-7, "0.00000015"},
      {123456.789, "123456.789"},
      {1.0 / 3, "0.3333333333333333"},
      {std::ldexp(1.0, 62), "4611686018427387904"},
      {1e20, "100000000000000000000"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {true, "TRUE"},
      {false, "FALSE"},
      {std::string("caf\u00e9"), "caf\u00e9"},
      {DateTimeText{"2024-05-06T07:08:09"}, "2024-05-06T07:08:09"},
      {DurationText{"PT12H30M00S"}, "PT12H30M00S"},
      {CellError::kDiv0, "#Div0"},
      {CellError::kNa, "#NA"},
      {CellError::kGettingData, "#GettingData"},
  };
  for (const Case& c : cases) EXPECT_EQ(cell_to_text(c.value), c.text) << c.text;
}

TEST(CellText, TurnsSerialNumbersIntoDates) {
  struct Case {
    double serial;
    bool date_1904;
    std::string text;
  };
  // The whole part counts days and the fraction is the time: .5 is noon. The 1904 count runs 1462
  // days behind: 45292 - 1462 = 43830. Serial 60 stands for 29 February 1900, which never existed,
  // so it shows the 28th, as 59 does. Near midnight, 0.00000001 of a day is 0.864 ms, leaving
  // 23:59:59.999, while a hundredth of that rounds up to the next day.
  const std::vector<Case> cases = {
      {45292.5, false, "2024-01-01 12:00:00"},
      {0.75, false, "1899-12-31 18:00:00"},
      {1, false, "1900-01-01 00:00:00"},
      {59, false, "1900-02-28 00:00:00"},
      {60, false, "1900-02-28 00:00:00"},
      {61, false, "1900-03-01 00:00:00"},
      {43830.5, true, "2024-01-01 12:00:00"},  // the same day counted from 1904
      {0, true, "1904-01-01 00:00:00"},
      {45292.99999999, false, "2024-01-01 23:59:59"},    // milliseconds dropped
      {45292.9999999999, false, "2024-01-02 00:00:00"},  // rounded to the millisecond first
      {1e12, false, "1000000000000"},                    // no such date: the number
      {-1e9, false, "-1000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cell_to_text(SerialDateTime{c.serial, c.date_1904}), c.text) << c.serial;
  }
}

TEST(CellText, ReadsTheEightErrorCodes) {
  EXPECT_EQ(parse_cell_error("#DIV/0!"), CellError::kDiv0);
  EXPECT_EQ(parse_cell_error("#N/A"), CellError::kNa);
  EXPECT_EQ(parse_cell_error("#NAME?"), CellError::kName);
  EXPECT_EQ(parse_cell_error("#NULL!"), CellError::kNull);
  EXPECT_EQ(parse_cell_error("#NUM!"), CellError::kNum);
  EXPECT_EQ(parse_cell_error("#REF!"), CellError::kRef);
  EXPECT_EQ(parse_cell_error("#VALUE!"), CellError::kValue);
  EXPECT_EQ(parse_cell_error("#GETTING_DATA"), CellError::kGettingData);
  // A code outside the eight gives nullopt, not some general error value.
  EXPECT_EQ(parse_cell_error("#SPILL!"), std::nullopt);
}

}  // namespace
}  // namespace kendrivel::preview
