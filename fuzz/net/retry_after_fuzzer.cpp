// A server's Retry-After header, in seconds or as an HTTP-date, and the verdict it gives.
#include <chrono>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "net/retry_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kendrivel::net;
  if (size < 2) return 0;
  const int status = 400 + data[0] % 200;
  const std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
  Headers headers{{"Retry-After", value}};
  // A fixed now, so that a crash repeats: 2026-01-01T00:00:00Z.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));
  (void)classify_http_status(status, retry_after(headers, now));
  return 0;
}
