// The slides' text of a pptx presentation, as the preview pane reads it.
#include "input_file.h"
#include "preview/presentation_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = kendrivel::fuzz::write_input(data, size, "pptx");
  (void)kendrivel::preview::extract_pptx_slides(path, 20);
  return 0;
}
