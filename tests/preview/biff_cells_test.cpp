// The cells that the xls reader takes from a workbook stream, on hand-built streams of the
// shapes that writers leave: a formula's string result in the record after it, and streams
// that break off anywhere, which end the reading without a hang.
#include "preview/biff_cells.h"

#include <gtest/gtest.h>

#include <string>

namespace kendrivel::preview {
namespace {

std::string le16(uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string record(uint16_t type, const std::string& body) {
  return le16(type) + le16(static_cast<uint16_t>(body.size())) + body;
}

// A workbook of one sheet "S" whose A1 is a formula with the string result "ok".
std::string formula_workbook() {
  const std::string bof = record(0x0809, le16(0x0600) + le16(0x0005) + std::string(12, '\0'));
  const std::string eof = record(0x000A, "");
  // The sheet's entry: where its substream starts, its state and kind, its name.
  const auto sheet_entry = [](char at) {
    return record(0x0085, std::string{at, 0, 0, 0, 0, 0, 1, 0} + "S");
  };
  const char sheet_at = static_cast<char>(bof.size() + sheet_entry(0).size() + eof.size());
  const std::string globals = bof + sheet_entry(sheet_at) + eof;
  // Row 0, column 0, style 0; a string result (0xFFFF in the result's top bytes).
  const std::string result = std::string("\0\0\0\0\0\0\xFF\xFF", 8);
  const std::string formula = record(0x0006, std::string(6, '\0') + result + std::string(6, '\0'));
  const std::string string = record(0x0207, le16(2) + std::string(1, '\0') + "ok");
  return globals + bof + formula + string + eof;
}

TEST(BiffCellsTest, ReadsFormulaStringsAndEndsOnStreamsCutAnywhere) {
  const std::string stream = formula_workbook();
  auto cells = read_biff_cells(stream, "S");
  ASSERT_TRUE(cells) << cells.error().message();
  ASSERT_EQ(cells->size(), 1u);
  EXPECT_EQ(std::get<std::string>(cells->front().value), "ok");

  EXPECT_FALSE(read_biff_cells(stream, "T"));
  // Cut anywhere, the stream gives the whole formula result or nothing of it.
  for (size_t size = 0; size < stream.size(); ++size) {
    auto cut = read_biff_cells(std::string_view(stream).substr(0, size), "S");
    if (cut && !cut->empty()) {
      EXPECT_EQ(std::get<std::string>(cut->front().value), "ok") << size;
    }
  }
}

}  // namespace
}  // namespace kendrivel::preview
