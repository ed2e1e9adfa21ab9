// An S3 server's XML answers: a ListObjectsV2 page, a multi-object delete's result, an error
// body, and the times they carry.
#include <string_view>

#include "network/s3_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kendrivel::network;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto page = parse_list_bucket_result(body)) {
    for (const auto& object : page->objects) (void)object_summary_to_json(object);
  }
  (void)parse_delete_result(body);
  (void)parse_s3_error_body(body);
  (void)parse_iso8601_utc(body);
  return 0;
}
