// A WebDAV server's 207 Multi-Status body and the error bodies read beside it.
#include <string_view>

#include "network/webdav_multistatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kendrivel::network;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)parse_multistatus(body);
  (void)failed_member_status(body);
  (void)has_finite_depth_precondition(body);
  (void)parse_http_date(body);
  return 0;
}
