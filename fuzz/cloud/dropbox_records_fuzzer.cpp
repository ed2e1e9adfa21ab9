// Dropbox answers: the first byte picks the record read from the rest.
#include <string_view>

#include "cloud/dropbox_records.h"

// Results are discarded, so a run looks only for crashes and sanitizer reports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kendrivel::cloud;
  // A single byte is enough: the reader then gets an empty body.
  if (size < 1) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Byte 8 gives 8 % 6 = 2, the error reader.
  switch (data[0] % 6) {
    case 0: (void)read_dropbox_list_folder_result(body); break;
    case 1: (void)read_dropbox_file_metadata(body); break;
    case 2: (void)read_dropbox_error(body); break;
    case 3: (void)read_dropbox_user_info(body); break;
    case 4: (void)read_create_folder_response(body); break;
    default: (void)read_copy_response(body); break;
  }
  return 0;
}
