// A workbook of the format KENDRIVEL_FUZZ_EXTENSION names (xlsx, xlsb or ods), read for the
// preview grid as the preview pane reads it.
#include "input_file.h"
#include "preview/spreadsheet_preview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = kendrivel::fuzz::write_input(data, size, KENDRIVEL_FUZZ_EXTENSION);
  (void)kendrivel::preview::preview_spreadsheet(path, 50, 20);
  return 0;
}
