// The text of a docx document, as the preview pane reads it.
#include "input_file.h"
#include "preview/document_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = kendrivel::fuzz::write_input(data, size, "docx");
  (void)kendrivel::preview::extract_docx_text(path, 1 << 16);
  return 0;
}
