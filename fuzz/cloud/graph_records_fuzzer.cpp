// Microsoft Graph answers: the first byte picks the record read from the rest.
#include <string_view>

#include "cloud/graph_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kendrivel::cloud;
  if (size < 1) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto item = read_drive_item(body)) {
        (void)drive_path(item->parent_reference, item->name.value_or(""));
      }
      break;
    case 1: (void)read_delta_response(body); break;
    case 2: (void)read_upload_session(body); break;
    default: (void)read_me_response(body); break;
  }
  return 0;
}
