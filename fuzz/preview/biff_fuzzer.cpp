// The BIFF records of an xls workbook stream, for the cells of its first sheet.
#include <string_view>

#include "preview/biff_cells.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  (void)kendrivel::preview::read_biff_cells(stream, "Sheet1");
  return 0;
}
