// The OLE compound file of xls workbooks: its streams found by name and read whole.
#include <string_view>

#include "preview/compound_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  (void)kendrivel::preview::read_compound_stream(file, "Workbook");
  (void)kendrivel::preview::read_compound_stream(file, "Book");
  return 0;
}
