// RFC 3339 times of services' answers: a time read is the time of its normalised text.
#include <string_view>

#include "check.h"
#include "util/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kendrivel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto seconds = parse_rfc3339_unix_seconds(text);
  auto normalized = normalized_rfc3339(text);
  if (normalized && seconds) {
    auto again = parse_rfc3339_unix_seconds(*normalized);
    FUZZ_CHECK(again && *again == *seconds);
  }
  return 0;
}
